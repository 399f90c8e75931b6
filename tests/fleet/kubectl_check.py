"""The deploy/ manifests as kubectl reads them, offline: no cluster is asked.

Offline, kubectl decodes an object into its API type only in its --local
commands, and those take only some kinds: a Deployment's or a Job's pod
template (`set env`), a Service (`set selector`). Each such object must come
back from that decoding with every field it was given, as it was given: a field
the API type lacks (a misspelt one) is dropped there and so found, and a value
of the wrong type is refused. Any other kind is only parsed as a Kubernetes
object. What needs a cluster is not checked: required fields, the server's own
validation, admission. A field that came after the kubectl at hand (Debian
bookworm's is 1.20) cannot be known to it; those the manifests use are listed.

    kubectl_check.py MANIFEST...
"""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import yaml

POD_TEMPLATE_KINDS = {"Deployment", "Job", "StatefulSet", "DaemonSet", "ReplicaSet"}
# Fields of the manifests, by kind, with the Kubernetes release that brought them.
LATER_FIELDS = {("Job", "/spec/completionMode"): 21}


def kubectl(env, *arguments):
    result = subprocess.run(["kubectl", *arguments], env=env, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"kubectl {' '.join(arguments)}: {result.stderr.strip()}")
    return json.loads(result.stdout)


def decoded(env, document, file):
    """The object as kubectl's API type holds it, or as parsed when no --local command takes its kind."""
    kind = document["kind"]
    if kind in POD_TEMPLATE_KINDS:
        return kubectl(env, "set", "env", "--local", "-f", file, "QX9_CHECKED=1", "-o", "json")
    if kind == "Service":
        selector = ",".join(f"{k}={v}" for k, v in document["spec"]["selector"].items())
        return kubectl(env, "set", "selector", "--local", "-f", file, selector, "-o", "json")
    return kubectl(env, "label", "--local", "-f", file, "qx9-check=1", "-o", "json")


def missing(given, got, at=""):
    """Where `got` lacks something of `given`, or holds it otherwise."""
    if isinstance(given, dict):
        if not isinstance(got, dict):
            return [at or "/"]
        return [where for key, value in given.items()
                for where in (missing(value, got[key], f"{at}/{key}") if key in got else [f"{at}/{key}"])]
    if isinstance(given, list):
        # What the decoding adds comes after (set env's variable).
        if not isinstance(got, list) or len(got) < len(given):
            return [at]
        return [where for n, value in enumerate(given) for where in missing(value, got[n], f"{at}/{n}")]
    return [] if given == got or str(given) == str(got) else [f"{at} ({given!r} became {got!r})"]


def client_minor(env):
    version = kubectl(env, "version", "--client", "-o", "json")["clientVersion"]
    return int("".join(c for c in version["minor"] if c.isdigit()))


def main():
    failures = []
    checked = 0
    with tempfile.TemporaryDirectory(prefix="qx9-kubectl-") as scratch:
        # No configuration of the user's: nothing can point it at a cluster.
        env = dict(os.environ, HOME=scratch, KUBECONFIG=os.path.join(scratch, "none"))
        minor = client_minor(env)
        for manifest in sys.argv[1:]:
            for n, document in enumerate(d for d in yaml.safe_load_all(Path(manifest).read_text()) if d):
                file = Path(scratch) / f"object-{checked}.json"
                file.write_text(json.dumps(document))
                checked += 1
                where = f"{Path(manifest).name}: {document.get('kind')} {document.get('metadata', {}).get('name')}"
                try:
                    lost = missing(document, decoded(env, document, str(file)))
                except AssertionError as error:
                    failures.append(f"{where}: {error}")
                    continue
                lost = [field for field in lost if LATER_FIELDS.get((document["kind"], field), 0) <= minor]
                if lost:
                    failures.append(f"{where}: kubectl's API type has no " + ", ".join(lost))
    if failures:
        sys.exit("\n".join(failures))
    print(f"{checked} objects read as kubectl reads them")


if __name__ == "__main__":
    main()
