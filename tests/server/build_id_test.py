"""The build's id: the same in every tool's --version (native and Windows),
in the version resources of the DLL and of every program, and in the
server's /health; made from the commit, from what `git archive` wrote
outside git, and rewritten only when it changes."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import HANG, Server, Simulator, tmpdir

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ID = r"([0-9a-f]{12}(-dirty)?|unknown)"


def version_of(cmd, env=None):
    r = subprocess.run(cmd + ["--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env, timeout=HANG)
    assert r.returncode == 0, (cmd, r.stderr)
    first = r.stdout.decode().replace("\r", "").split("\n")[0]
    m = re.match(r"^(veltranova-\w+) 3\.83 \(build %s\)$" % ID, first)
    assert m, (cmd, first)
    return m.group(2)


def resource_strings(path):
    """The StringFileInfo values of a PE file's version resource."""
    with open(path, "rb") as f:
        data = f.read()
    out = {}
    for key in ("FileVersion", "ProductVersion", "BuildId", "OriginalFilename"):
        k = (key + "\0").encode("utf-16le")
        i = data.find(k)
        if i < 0:
            continue
        i += len(k)
        while data[i:i + 2] == b"\0\0":  # padding to the value's 32-bit boundary
            i += 2
        j = i
        while data[j:j + 2] != b"\0\0":
            j += 2
        out[key] = data[i:j].decode("utf-16le")
    return out


class BuildId(unittest.TestCase):
    def windows(self):
        exe = os.environ.get("VN_SERVER_EXE", "")
        if not exe or not os.path.exists(exe) or not shutil.which("wine"):
            raise AssertionError("needs the Windows build's programs (%r) and wine" % exe)
        bin_dir = os.path.dirname(exe)
        prefix = os.environ.get("WINEPREFIX") or os.path.join(bin_dir, "..", "..", "wineprefix")
        env = dict(os.environ, WINEPREFIX=os.path.abspath(prefix), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        programs = {
            "veltranova-server.exe": exe,
            "veltranova-cli.exe": os.path.join(bin_dir, "veltranova-cli.exe"),
            "veltranova-sim.exe": os.path.join(bin_dir, "..", "tools", "simulator", "exe", "veltranova-sim.exe"),
        }
        return bin_dir, env, programs

    def test_every_tool_and_every_file_names_the_same_build(self):
        native = os.environ["VN_SERVER"]
        ids = {"native server": version_of([native]), "native simulator": version_of([os.environ["VN_SIM"]])}
        if os.environ.get("VN_COLLECT"):
            ids["native collector"] = version_of([os.environ["VN_COLLECT"]])
        bin_dir, env, programs = self.windows()
        for name, path in programs.items():
            ids[name] = version_of(["wine", path], env)
        self.assertEqual(len(set(ids.values())), 1, ids)
        build = ids["native server"]
        files = dict(programs, **{"veltranova.dll": os.path.join(bin_dir, "veltranova.dll")})
        for name, path in files.items():
            with self.subTest(file=name):
                strings = resource_strings(path)
                self.assertEqual(strings.get("OriginalFilename"), name)
                self.assertEqual(strings.get("FileVersion"), "3.83 (build %s)" % build)
                self.assertEqual(strings.get("ProductVersion"), "3.83 (build %s)" % build)
                self.assertEqual(strings.get("BuildId"), build)

    def test_health_names_the_build(self):
        sim = Simulator()
        server = Server(sim.tcp_port)
        try:
            status, h = server.get("/api/v1/health")
            self.assertEqual((status, h["build"]), (200, version_of([os.environ["VN_SERVER"]])))
        finally:
            server.stop()
            sim.stop()

    def test_outside_git_the_archived_commit_or_unknown_and_the_header_only_rewritten_on_change(self):
        d, clean = tmpdir("vn-build-id-")
        try:
            # Sources as a tarball has them: no .git, cmake/build_id.txt as
            # the repository holds it (not substituted) or as git archive
            # writes it.
            os.makedirs(os.path.join(d, "src", "core"))
            os.makedirs(os.path.join(d, "cmake"))
            shutil.copy(os.path.join(ROOT, "src", "core", "version.h"), os.path.join(d, "src", "core"))
            shutil.copy(os.path.join(ROOT, "cmake", "build_id.cmake"), os.path.join(d, "cmake"))
            out = os.path.join(d, "out", "build_id.h")
            env = dict(os.environ, GIT_CEILING_DIRECTORIES=d)

            def run(stamp):
                with open(os.path.join(d, "cmake", "build_id.txt"), "w") as f:
                    f.write(stamp + "\n")
                subprocess.run(["cmake", "-DSOURCE_DIR=" + d, "-DOUT=" + out, "-P",
                                os.path.join(d, "cmake", "build_id.cmake")], check=True, env=env, timeout=HANG)
                with open(out) as f:
                    return f.read(), os.stat(out).st_mtime_ns

            with open(os.path.join(ROOT, "cmake", "build_id.txt")) as f:
                as_kept = f.read().strip()
            text, _ = run(as_kept)
            self.assertIn('#define VN_BUILD_ID "unknown"', text)
            self.assertIn('#define VN_VERSION_TEXT "3.83"', text)
            text, first = run("1a2b3c4d5e6f")
            self.assertIn('#define VN_BUILD_ID "1a2b3c4d5e6f"', text)
            os.utime(out, ns=(first - 10**9, first - 10**9))
            _, again = run("1a2b3c4d5e6f")
            self.assertEqual(again, first - 10**9, "the header was rewritten with the same id")
        finally:
            clean()


if __name__ == "__main__":
    unittest.main(verbosity=2)
