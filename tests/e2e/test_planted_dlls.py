"""DLLs planted beside the downloaded installer and in the folder it is started from are never loaded, even
when Wine is told to prefer such native DLLs: neither the ones the program itself uses nor the system DLLs
that system code loads by name on its behalf (a themed message box, the music, the shell). A program that
loads by bare name, for comparison, does load every one of them. The installer still plays its music,
installs, and tells of a group link that no browser opens."""

import glob
import os
import shutil
import time
import unittest

import audio
import lumo_e2e as e2e

# The system DLLs the installer loads from System32 at start (the list in app/system/SystemLibrary.cpp), which
# include the two it uses itself, winmm and version.
PLANTED = (
    "uxtheme.dll",
    "msimg32.dll",
    "dwmapi.dll",
    "version.dll",
    "winmm.dll",
    "msacm32.dll",
    "mmdevapi.dll",
    "propsys.dll",
    "windowscodecs.dll",
    "comctl32.dll",
    "oleacc.dll",
    "userenv.dll",
    "cryptbase.dll",
    "apphelp.dll",
    "profapi.dll",
    "ntmarta.dll",
    "textshaping.dll",
)


def markers(*folders):
    return sorted(os.path.basename(m) for f in folders for m in glob.glob(os.path.join(f, "*.loaded")))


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
        overrides = ",".join(os.path.splitext(n)[0] for n in PLANTED) + "=n,b"
        self.env["WINEDLLOVERRIDES"] = overrides + ";" + os.environ.get("WINEDLLOVERRIDES", "")

    def test_the_weakness_exists_for_a_naive_program(self):
        # Without this, a test that sees no marker would prove nothing.
        result = e2e.subprocess.run(
            ["wine", os.path.join(self.downloads, "naive.exe"), *PLANTED], env=self.env, cwd=self.elsewhere, timeout=60
        )
        self.assertEqual(result.returncode, 0)
        self.assertEqual(markers(self.downloads), sorted(n + ".loaded" for n in PLANTED))

    def test_installer_loads_none_of_them_and_still_works(self):
        scripts = e2e.scripts_dir()
        shutil.rmtree(os.path.dirname(scripts), ignore_errors=True)
        os.makedirs(scripts)
        e2e.remove_web_handlers()
        recorder = audio.Recorder(os.path.join(e2e.Config.artifacts, "planted.raw"))
        try:
            recorder.wait_for_data()
            run = e2e.Installer(exe=os.path.join(self.downloads, "LumoInstaller.exe"), env=self.env, cwd=self.elsewhere)
            shown = recorder.now()
            recorder.wait_until(shown + 2.0)
            self.assertGreater(
                audio.loudness(recorder.sound(), shown + 0.5, shown + 2.0),
                0.01,
                "no music with the planted DLLs around",
            )

            # The themed outcome box is the one that delay-loads msimg32.
            run.click(e2e.INSTALL)
            box = e2e.probe("msgbox", "信息：", 180000, timeout=240)
            self.assertEqual(e2e.first_line(box.get("text")), "安装完成")
            e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
            time.sleep(0.5)

            # The shell's "open", refused for want of a browser, and the box that says so.
            run.click(e2e.GROUP_LINK)
            box = e2e.probe("msgbox", "错误", 20000)
            self.assertEqual(e2e.Config.extra["invitation_link"], box.get("field", ""))
            e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
            time.sleep(0.5)
            e2e.press_key("Escape")
            self.assertEqual(run.exit_code(), 0)
        finally:
            recorder.stop()
        self.assertEqual(markers(self.downloads, self.elsewhere), [], "a planted DLL was loaded")


if __name__ == "__main__":
    e2e.main(extra=("--planted-dll", "--naive-loader", "--invitation-link"))
