"""The image as a user runs it: its default command boots the programs and serves
reqecho's page, as its own user, not root; its board view, bound for a
published port, answers to the name it is given there; `qx9 test` in it runs a mounted folder
of scenarios (the project's own, with the 16-bit programs this build made) and
writes the JUnit report into a mounted folder; and it is well under 150 MB.

    image_test.py IMAGE SCENARIO_FOLDER DOS_PROGRAM_FOLDER

Everything runs without a network of its own (--network none): the checks run
inside the container, on its loopback.
"""
import sys
import tempfile
from pathlib import Path

from junitparser import JUnitXml

from engine import run_checks
from pages import fetch, reqecho_page, wait_for_line, wait_for_page

SIZE_BOUND = 150_000_000


def check_serves(engine, image, failures):
    name = engine.name("boot")
    engine.will_start_container(name)
    engine.podman("run", "--detach", "--name", name, "--network", "none", image)
    wait_for_line(engine, name, "listening on http://0.0.0.0:8080/")
    page = wait_for_page(engine, name, "http://127.0.0.1:8080/example1?fleet=1")
    if page != reqecho_page("127.0.0.1:8080", "<BR>Arguments:  fleet=1<BR>"):
        failures.append(f"reqecho's page differs:\n{page}")
    user = engine.podman("exec", name, "busybox", "stat", "-c", "%u", "/proc/1").strip()
    if user != "10001":
        failures.append(f"qx9 runs as user {user}, not 10001")
    engine.podman("rm", "--force", "--volumes", "--time", "0", name)


def check_board_names(engine, image, failures):
    """The board view bound beyond the container's loopback, for a published
    port, answers to the name given and to no other."""
    name = engine.name("board")
    engine.will_start_container(name)
    engine.podman("run", "--detach", "--name", name, "--network", "none", image,
                  "boot", "--board", "0.0.0.0:8081", "--board-name", "localhost:9081", "pinstate")
    wait_for_line(engine, name, "board view on http://0.0.0.0:8081/")
    for host, status in (("localhost:9081", 200), ("127.0.0.1:8081", 200), ("127.0.0.1:9081", 421),
                         ("qx9.example:9081", 421)):
        got, _ = fetch(engine, name, "http://127.0.0.1:8081/state", "-H", f"Host: {host}")
        if got != status:
            failures.append(f"the board view answered Host {host} with {got}, not {status}")
    engine.podman("rm", "--force", "--volumes", "--time", "0", name)


def check_scenarios(engine, image, scenarios, programs, failures):
    with tempfile.TemporaryDirectory(prefix="qx9-image-") as reports:
        Path(reports).chmod(0o777)  # for the image's user
        name = engine.name("test")
        engine.will_start_container(name)
        output = engine.podman(
            "run", "--rm", "--name", name, "--network", "none",
            "--volume", f"{scenarios}:/scenarios:ro", "--volume", f"{programs}:/programs:ro",
            "--volume", f"{reports}:/reports", "--env", "QX9_DOS_PROGRAMS=/programs",
            image, "test", "--junit", "/reports/report.xml", "/scenarios")
        count = len(list(Path(scenarios).glob("*.yaml")))
        if not output.endswith(f"{count} passed, 0 failed\n"):
            failures.append(f"qx9 test in the image did not pass the {count} scenarios:\n{output}")
        cases = [case for suite in JUnitXml.fromfile(f"{reports}/report.xml") for case in suite]
        if len(cases) != count or not all(case.is_passed for case in cases):
            failures.append(f"the report does not hold {count} passed cases")


def main():
    image = sys.argv[1]
    scenarios, programs = (Path(folder).resolve() for folder in sys.argv[2:4])

    def checks(engine, failures):
        size = int(engine.podman("image", "inspect", "--format", "{{.Size}}", image))
        if size >= SIZE_BOUND:
            failures.append(f"the image takes {size} bytes")
        check_serves(engine, image, failures)
        check_board_names(engine, image, failures)
        check_scenarios(engine, image, scenarios, programs, failures)
        return f"the image ({size // 1_000_000} MB) serves reqecho's page and runs the scenarios"

    run_checks(checks)

if __name__ == "__main__":
    main()
