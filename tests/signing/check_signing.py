"""Signs a copy of the built program with a throwaway certificate, as a release is signed, and checks what
anyone can check: the signature verifies against the throwaway CA (and not against the system's), a changed
byte breaks it, and removing it gives the unsigned build byte for byte. The signing step itself must refuse
a wrong password and a certificate the trust does not reach, leaving no signed file, and never print the
password.

    check_signing.py --exe LumoInstaller.exe --source-dir SOURCE [--cmake CMAKE] [--osslsigncode PATH]

Every step uses the one osslsigncode given (the build's), so the test checks the version the build signs with.

The build option itself is checked on a small program configured here with the same toolchain: with
LUMO_SIGN_PFX the build leaves a verified signed copy beside the untouched program, without it none. The
certificates, key and password are made here, in a temporary folder, and thrown away.
"""

import argparse
import filecmp
import hashlib
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
LEAF_EXTENSIONS = """basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
"""


def run(command, env=None, cwd=None):
    return subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Certificates:
    """A CA and a code-signing certificate it issued, in a PKCS#12 file whose password is in `env`."""

    def __init__(self, folder, name):
        self.folder = folder
        self.password = secrets.token_urlsafe(18)
        # openssl reads the password from the environment (env:), so it is on no command line either.
        self.env = dict(os.environ, LUMO_SIGN_PASSWORD=self.password)
        self.ca = self.path("ca.pem")
        self.pfx = self.path("signer.pfx")
        with open(self.path("leaf.cnf"), "w") as f:
            f.write(LEAF_EXTENSIONS)
        steps = [
            [
                "openssl",
                "req",
                "-x509",
                "-newkey",
                "rsa:2048",
                "-nodes",
                "-keyout",
                self.path("ca.key"),
                "-out",
                self.ca,
                "-days",
                "2",
                "-subj",
                "/CN=%s throwaway CA" % name,
                "-addext",
                "basicConstraints=critical,CA:TRUE",
                "-addext",
                "keyUsage=critical,keyCertSign,cRLSign",
            ],
            [
                "openssl",
                "req",
                "-newkey",
                "rsa:2048",
                "-nodes",
                "-keyout",
                self.path("leaf.key"),
                "-out",
                self.path("leaf.csr"),
                "-subj",
                "/CN=%s throwaway signer" % name,
            ],
            [
                "openssl",
                "x509",
                "-req",
                "-in",
                self.path("leaf.csr"),
                "-CA",
                self.ca,
                "-CAkey",
                self.path("ca.key"),
                "-CAcreateserial",
                "-days",
                "2",
                "-extfile",
                self.path("leaf.cnf"),
                "-out",
                self.path("leaf.pem"),
            ],
            [
                "openssl",
                "pkcs12",
                "-export",
                "-inkey",
                self.path("leaf.key"),
                "-in",
                self.path("leaf.pem"),
                "-certfile",
                self.ca,
                "-out",
                self.pfx,
                "-passout",
                "env:LUMO_SIGN_PASSWORD",
            ],
        ]
        for step in steps:
            result = run(step, env=self.env)
            if result.returncode != 0:
                raise AssertionError("%s failed:\n%s" % (" ".join(step[:2]), result.stdout))

    def path(self, name):
        return os.path.join(self.folder, name)


class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="lumo-signing-")
        os.makedirs(os.path.join(cls.work, "ours"))
        os.makedirs(os.path.join(cls.work, "other"))
        cls.ours = Certificates(os.path.join(cls.work, "ours"), "Lumo")
        cls.other = Certificates(os.path.join(cls.work, "other"), "Stranger")
        # A copy: the build's own file and its hash stay as they are.
        cls.unsigned = os.path.join(cls.work, "LumoInstaller.exe")
        shutil.copyfile(ARGS.exe, cls.unsigned)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def sign(self, certificates, env, out):
        """The build's signing step, checking against our CA."""
        script = os.path.join(ARGS.source_dir, "cmake", "LumoSignFile.cmake")
        result = run(
            [
                ARGS.cmake,
                "-DIN=" + self.unsigned,
                "-DOUT=" + out,
                "-DPFX=" + certificates.pfx,
                "-DCAFILE=" + self.ours.ca,
                "-DOSSLSIGNCODE=" + ARGS.osslsigncode,
                "-P",
                script,
            ],
            env=env,
        )
        for password in (self.ours.password, self.other.password):
            self.assertNotIn(password, result.stdout, "the signing step printed a password")
        return result

    def test_signed_copy_verifies_and_gives_the_unsigned_build_back(self):
        signed = os.path.join(self.work, "signed", "LumoInstaller.exe")
        result = self.sign(self.ours, self.ours.env, signed)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(sha256(self.unsigned), result.stdout, "the unsigned build's hash is printed")
        with open(signed + ".sha256") as f:
            self.assertEqual(f.read(), "%s  LumoInstaller.exe\n" % sha256(signed))
        self.assertFalse(filecmp.cmp(signed, self.unsigned, shallow=False))

        # What anyone can check, with osslsigncode alone.
        verified = run([ARGS.osslsigncode, "verify", "-CAfile", self.ours.ca, "-in", signed])
        self.assertEqual(verified.returncode, 0, verified.stdout)
        self.assertIn("Message digest algorithm  : SHA256", verified.stdout)
        self.assertIn("Signature verification: ok", verified.stdout)
        untrusted = run([ARGS.osslsigncode, "verify", "-in", signed])
        self.assertNotEqual(untrusted.returncode, 0, "a throwaway CA is trusted by the system's certificates")

        removed = os.path.join(self.work, "removed.exe")
        stripped = run([ARGS.osslsigncode, "remove-signature", "-in", signed, "-out", removed])
        self.assertEqual(stripped.returncode, 0, stripped.stdout)
        self.assertTrue(
            filecmp.cmp(removed, self.unsigned, shallow=False),
            "without its signature the file is not the unsigned build",
        )

        # One changed byte in the middle of the program breaks the signature.
        changed = os.path.join(self.work, "changed.exe")
        with open(signed, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 0x01
        with open(changed, "wb") as f:
            f.write(data)
        broken = run([ARGS.osslsigncode, "verify", "-CAfile", self.ours.ca, "-in", changed])
        self.assertNotEqual(broken.returncode, 0, broken.stdout)

    def test_signing_step_refuses_and_leaves_no_signed_file(self):
        cases = [
            ("wrong password", self.ours, dict(self.ours.env, LUMO_SIGN_PASSWORD=self.other.password)),
            ("no password set", self.ours, {k: v for k, v in self.ours.env.items() if k != "LUMO_SIGN_PASSWORD"}),
            ("a certificate our CA did not issue", self.other, self.other.env),
        ]
        for what, certificates, env in cases:
            with self.subTest(what):
                out = os.path.join(self.work, "refused", "LumoInstaller.exe")
                result = self.sign(certificates, env, out)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertFalse(os.path.exists(out), "a signed file was left")
                self.assertFalse(os.path.exists(out + ".sha256"))


SMALL_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(sign_check C)
list(APPEND CMAKE_MODULE_PATH "%s")
include(LumoSign)
add_executable(hello hello.c)
lumo_sign_program(hello)
"""


class BuildOption(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="lumo-sign-option-")
        self.ours = Certificates(self.work, "Lumo")
        self.source = os.path.join(self.work, "source")
        os.makedirs(self.source)
        with open(os.path.join(self.source, "CMakeLists.txt"), "w") as f:
            f.write(SMALL_PROJECT % os.path.join(ARGS.source_dir, "cmake"))
        with open(os.path.join(self.source, "hello.c"), "w") as f:
            f.write("int main(void) { return 0; }\n")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def build(self, name, *options):
        folder = os.path.join(self.work, name)
        toolchain = os.path.join(ARGS.source_dir, "cmake", "toolchain-mingw-i686.cmake")
        configured = run(
            [
                ARGS.cmake,
                "-S",
                self.source,
                "-B",
                folder,
                "-G",
                "Ninja",
                "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
                "-DLUMO_OSSLSIGNCODE=" + ARGS.osslsigncode,
            ]
            + list(options),
            env=self.ours.env,
        )
        if configured.returncode != 0:
            return configured, folder
        return run([ARGS.cmake, "--build", folder], env=self.ours.env), folder

    def test_the_option_signs_a_copy_and_its_absence_changes_nothing(self):
        result, folder = self.build("signed", "-DLUMO_SIGN_PFX=" + self.ours.pfx, "-DLUMO_SIGN_CAFILE=" + self.ours.ca)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertNotIn(self.ours.password, result.stdout)
        program = os.path.join(folder, "hello.exe")
        signed = os.path.join(folder, "signed", "hello.exe")
        verified = run([ARGS.osslsigncode, "verify", "-CAfile", self.ours.ca, "-in", signed])
        self.assertEqual(verified.returncode, 0, verified.stdout)
        removed = os.path.join(self.work, "removed.exe")
        self.assertEqual(run([ARGS.osslsigncode, "remove-signature", "-in", signed, "-out", removed]).returncode, 0)
        self.assertTrue(filecmp.cmp(removed, program, shallow=False))
        unsigned_result = run([ARGS.osslsigncode, "verify", "-in", program])
        self.assertNotEqual(unsigned_result.returncode, 0, "the program itself was signed in place")

        result, folder = self.build("plain")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertTrue(os.path.exists(os.path.join(folder, "hello.exe")))
        self.assertFalse(os.path.exists(os.path.join(folder, "signed")))

        result, _ = self.build("missing", "-DLUMO_SIGN_PFX=" + os.path.join(self.work, "nothing.pfx"))
        self.assertNotEqual(result.returncode, 0, "configured with a certificate file that is not there")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--osslsigncode", default="osslsigncode")
    ARGS, rest = parser.parse_known_args()
    ARGS.source_dir = os.path.abspath(ARGS.source_dir)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
