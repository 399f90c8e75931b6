"""The project's scenarios as 3 shards: each shard runs a part and writes its own
JUnit report, junitparser merges the three, and the merged report holds the same
test cases, with the same results, as one run of them all.

    shard_merge_test.py QX9 SCENARIO_FOLDER
"""
import subprocess
import sys
import tempfile
from collections import Counter
from pathlib import Path

from junitparser import JUnitXml

SHARDS = 3


def run_tests(qx9, folder, report, *shard):
    result = subprocess.run([qx9, "test", *shard, "--junit", str(report), folder],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        sys.exit(f"qx9 test {' '.join(shard)} ended with {result.returncode}:\n{result.stdout}{result.stderr}")


def cases(report):
    """Each test case with its result: its name, its file, and its failure if any."""
    found = Counter()
    for suite in JUnitXml.fromfile(str(report)):
        for case in suite:
            outcome = tuple((type(r).__name__, r.message) for r in case.result)
            found[(case.classname, case.name, outcome)] += 1
    return found


def main():
    qx9, folder = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="qx9-shards-") as scratch:
        scratch = Path(scratch)
        run_tests(qx9, folder, scratch / "all.xml")
        shards = [scratch / f"shard-{index}.xml" for index in range(1, SHARDS + 1)]
        for index, report in enumerate(shards, start=1):
            run_tests(qx9, folder, report, "--shard", f"{index}/{SHARDS}")
        merged = scratch / "merged.xml"
        subprocess.run([sys.executable, "-m", "junitparser", "merge", *map(str, shards), str(merged)],
                       check=True, timeout=60)

        every = cases(scratch / "all.xml")
        parts = [cases(report) for report in shards]
        failures = []
        if sum(every.values()) < SHARDS:
            failures.append(f"only {sum(every.values())} scenarios in {folder}")
        if any(not part for part in parts):
            failures.append("a shard ran nothing: " + ", ".join(str(sum(p.values())) for p in parts))
        if sum(parts, Counter()) != every:
            failures.append("the shards together ran other scenarios than the whole run")
        if cases(merged) != every:
            failures.append("the merged report differs from the whole run's:\n"
                            f"  merged: {sorted(cases(merged).items())}\n  whole:  {sorted(every.items())}")
        if failures:
            sys.exit("\n".join(failures))
        print(f"{sum(every.values())} scenarios in {SHARDS} shards of "
              + ", ".join(str(sum(p.values())) for p in parts) + ": the merged report equals the whole run's")


if __name__ == "__main__":
    main()
