"""Podman for the container tests: the project's containers.conf, names that no
other run uses, and every container and pod a test starts removed however the
test ends, even when it is killed.

Removal on a kill is a reaper's: a process of its own session and parent (so a
kill of the test and its children misses it) that holds the reading end of a
pipe. The test names each container and pod to it before starting it; when the
pipe closes, however the test ended, the reaper removes them all.
"""
import os
import secrets
import subprocess
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
CONF = SOURCE / "deploy" / "containers.conf"


class EngineError(Exception):
    """What podman said when it could not do what a test asked."""


class Engine:
    def __init__(self):
        self.env = dict(os.environ, CONTAINERS_CONF=str(CONF))
        self.run = f"qx9-test-{os.getpid()}-{secrets.token_hex(3)}"
        self._reaper = _start_reaper(self.env)
        self._containers, self._pods = [], []

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def name(self, what):
        """A name of this run's own."""
        return f"{self.run}-{what}"

    def podman(self, *arguments, timeout=120, check=True):
        """podman's stdout; its own words in the error when it fails."""
        result = subprocess.run(["podman", *arguments], env=self.env, capture_output=True, text=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise EngineError(f"podman {' '.join(arguments)}: exit value {result.returncode}\n"
                              f"{result.stderr.strip()}")
        return result.stdout

    def exists(self, kind, name):
        """Whether podman has a pod, container or volume of that name."""
        return subprocess.run(["podman", kind, "exists", name], env=self.env, capture_output=True,
                              timeout=60).returncode == 0

    def will_start_container(self, name):
        self._tell("container", name)
        self._containers.append(name)

    def will_start_pod(self, name):
        self._tell("pod", name)
        self._pods.append(name)

    def close(self):
        remove(self.env, self._containers, self._pods)
        self._reaper.close()

    def _tell(self, kind, name):
        self._reaper.write(f"{kind} {name}\n")
        self._reaper.flush()


def run_checks(checks):
    """Runs checks(engine, failures) with an engine of its own: exits with the
    failures, or with what something podman was asked for said, else prints
    what checks returns."""
    failures = []
    with Engine() as engine:
        try:
            summary = checks(engine, failures)
        except (EngineError, AssertionError) as error:
            failures.append(str(error))
    if failures:
        sys.exit("\n".join(failures))
    print(summary)


def remove(env, containers, pods):
    """Removes them with their anonymous volumes; what is already gone is no error."""
    quiet = {"env": env, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "timeout": 120}
    if pods:
        subprocess.run(["podman", "pod", "rm", "--force", "--ignore", *pods], **quiet)
    if containers:
        subprocess.run(["podman", "rm", "--force", "--ignore", "--volumes", "--time", "0", *containers], **quiet)


def _start_reaper(env):
    """The writing end of the reaper's pipe."""
    read_end, write_end = os.pipe()
    if os.fork() == 0:
        # Forked twice, so that the reaper's parent is init's, not the test's.
        os.setsid()
        if os.fork() == 0:
            os.close(write_end)
            os.dup2(read_end, 0)
            quiet = os.open(os.devnull, os.O_WRONLY)
            os.dup2(quiet, 1)
            os.dup2(quiet, 2)
            os.execve(sys.executable, [sys.executable, __file__, "--reap"], env)
        os._exit(0)
    os.close(read_end)
    os.wait()
    return os.fdopen(write_end, "w")


def _reap():
    containers, pods = [], []
    for line in sys.stdin:
        kind, name = line.split()
        (containers if kind == "container" else pods).append(name)
    remove(os.environ, containers, pods)
    # A podman command of the test's may still have been making one.
    time.sleep(5)
    remove(os.environ, containers, pods)


if __name__ == "__main__" and sys.argv[1:] == ["--reap"]:
    _reap()
