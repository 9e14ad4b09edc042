"""DLLs planted beside the downloaded installer and in the folder it is started from are never loaded, even
when Wine is told to prefer such native DLLs; a program that loads by bare name, for comparison, does load
them. The installer still plays its music and installs."""

import glob
import os
import shutil
import time
import unittest

import audio
import lumo_e2e as e2e

INSTALL_BUTTON = (16 + 80, 360 + 28)
PLANTED = ("winmm.dll", "version.dll")


def markers(*folders):
    return sorted(m for f in folders for m in glob.glob(os.path.join(f, "*.loaded")))


class PlantedDlls(unittest.TestCase):
    def setUp(self):
        base = os.environ.get("TMPDIR", "/tmp")
        self.downloads = os.path.join(base, "Downloads")
        self.elsewhere = os.path.join(base, "current folder")
        for folder in (self.downloads, self.elsewhere):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            for name in PLANTED:
                shutil.copy(e2e.Config.extra["planted_dll"], os.path.join(folder, name))
        shutil.copy(e2e.Config.exe, os.path.join(self.downloads, "LumoInstaller.exe"))
        shutil.copy(e2e.Config.extra["naive_loader"], os.path.join(self.downloads, "naive.exe"))
        self.env = dict(os.environ)
        self.env["WINEDLLOVERRIDES"] = "winmm,version=n,b;" + os.environ.get("WINEDLLOVERRIDES", "")

    def test_the_weakness_exists_for_a_naive_program(self):
        # Without this, a test that sees no marker would prove nothing.
        result = e2e.subprocess.run(["wine", os.path.join(self.downloads, "naive.exe")], env=self.env,
                                    cwd=self.elsewhere, timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(markers(self.downloads), [os.path.join(self.downloads, n + ".loaded") for n in
                                                   ("version.dll", "winmm.dll")])

    def test_installer_loads_none_of_them_and_still_works(self):
        scripts = os.path.join(e2e.user_profile(), "AppData", "Roaming", "Stand", "Lua Scripts")
        shutil.rmtree(os.path.dirname(scripts), ignore_errors=True)
        os.makedirs(scripts)
        recorder = audio.Recorder(os.path.join(e2e.Config.artifacts, "planted.raw"))
        try:
            recorder.wait_for_data()
            run = e2e.Installer(exe=os.path.join(self.downloads, "LumoInstaller.exe"), env=self.env,
                                cwd=self.elsewhere)
            shown = recorder.now()
            recorder.wait_until(shown + 2.0)
            self.assertGreater(audio.loudness(recorder.sound(), shown + 0.5, shown + 2.0), 0.01,
                               "no music with the planted DLLs around")

            run.click_client(*INSTALL_BUTTON)
            box = e2e.probe("msgbox", "信息：", 180000, timeout=240)
            self.assertEqual(box.get("text"), "安装完成")
            e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
            time.sleep(0.5)
            e2e.press_key("Escape")
            self.assertEqual(run.exit_code(), 0)
        finally:
            recorder.stop()
        self.assertEqual(markers(self.downloads, self.elsewhere), [], "a planted DLL was loaded")


if __name__ == "__main__":
    e2e.main(extra=("--planted-dll", "--naive-loader"))
