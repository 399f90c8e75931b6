"""Runs the scenario examples of README.md as a user would: each ```yaml block
that begins with "# NAME.yaml:" is written to a folder of its own and run with
`qx9 test`, which must pass them all; its JUnit report must hold one passed test
case for each.

usage: check_readme_examples.py QX9 README FOLDER
"""
import re
import subprocess
import sys
from pathlib import Path

import junitparser


def examples(readme):
    blocks = re.findall(r"^```yaml\n(.*?)^```$", readme.read_text(), re.S | re.M)
    named = {}
    for block in blocks:
        first = re.match(r"# ([\w.-]+\.yaml):", block)
        if first:
            named[first.group(1)] = block
    return named


def main(qx9, readme, folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    files = []
    for name, text in examples(Path(readme)).items():
        path = folder / name
        path.write_text(text)
        files.append(str(path))
    if not files:
        sys.exit("no example found in " + readme)
    report = folder / "report.xml"
    run = subprocess.run([qx9, "test", "--junit", str(report), *files], capture_output=True, text=True)
    print(run.stdout, run.stderr, sep="")
    if run.returncode != 0 or not run.stdout.endswith(f"{len(files)} passed, 0 failed\n"):
        sys.exit(f"the README's examples do not all pass (exit value {run.returncode})")
    suites = list(junitparser.JUnitXml.fromfile(str(report)))
    cases = [case for suite in suites for case in suite]
    if len(cases) != len(files) or any(not case.is_passed for case in cases):
        sys.exit("the report does not hold one passed case per example")
    print(f"{len(files)} passed, 0 failed")


if __name__ == "__main__":
    main(*sys.argv[1:])
