"""A PostgreSQL server of the test's own: initdb in a scratch folder (as
the postgres user when the test runs as root, since initdb refuses root),
reached only through a Unix socket in that folder (no TCP port), stopped
and removed by stop()."""
import glob
import os
import pwd
import shutil
import subprocess
import tempfile


def bindir():
    for d in sorted(glob.glob("/usr/lib/postgresql/*/bin"), key=lambda p: int(p.split("/")[-2]), reverse=True):
        if os.path.exists(os.path.join(d, "initdb")):
            return d
    found = shutil.which("initdb")
    if found:
        return os.path.dirname(found)
    raise AssertionError("no PostgreSQL server programs (scripts/setup.sh installs postgresql)")


class Postgres:
    def __init__(self, prefix="vn-collect-pg-"):
        self.bin = bindir()
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.data = os.path.join(self.dir, "data")
        self.log = os.path.join(self.dir, "postgres.log")
        self.user = None
        if os.getuid() == 0:
            self.user = pwd.getpwnam("postgres")
            os.chown(self.dir, self.user.pw_uid, self.user.pw_gid)
        self._run("initdb", "-D", self.data, "-A", "trust", "-U", "postgres", "-E", "UTF8", "--locale=C",
                  "--no-sync")
        self.start()

    def _as_owner(self):
        if self.user:
            os.setgid(self.user.pw_gid)
            os.setuid(self.user.pw_uid)

    def _run(self, program, *args, check=True):
        r = subprocess.run([os.path.join(self.bin, program), *args], preexec_fn=self._as_owner,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL,
                           timeout=120)
        if check and r.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (program, r.returncode, r.stdout[-2000:]))
        return r

    def start(self):
        # No TCP port; the socket in the scratch folder. fsync off: a test
        # server's data needs to survive its process, not the machine.
        self._run("pg_ctl", "-D", self.data, "-l", self.log, "-w", "-t", "60", "-o",
                  "-c listen_addresses='' -c unix_socket_directories='%s' -c fsync=off -c max_connections=300"
                  % self.dir, "start")

    def crash_and_restart(self):
        """Stops the server at once (no shutdown checkpoint: it recovers
        from its log on the way up), then starts it again."""
        self._run("pg_ctl", "-D", self.data, "-m", "immediate", "-w", "stop")
        self.start()

    def conninfo(self, db="postgres"):
        return "host=%s dbname=%s user=postgres" % (self.dir, db)

    def sql(self, query, db="postgres"):
        """The rows of a query, each a list of texts (psql's unaligned output)."""
        r = subprocess.run([os.path.join(self.bin, "psql"), "-X", "-q", "-At", "-F", "\x1f", "-v", "ON_ERROR_STOP=1",
                            "-h", self.dir, "-U", "postgres", "-d", db, "-c", query],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError("psql: %s: %s" % (query[:200], r.stderr))
        return [line.split("\x1f") for line in r.stdout.splitlines()]

    def create_database(self, name):
        self.sql("CREATE DATABASE %s" % name)
        return self.conninfo(name)

    def stop(self):
        if os.path.exists(os.path.join(self.data, "postmaster.pid")):
            r = self._run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop", check=False)
            if r.returncode != 0:
                self._run("pg_ctl", "-D", self.data, "-m", "immediate", "-w", "stop", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)
