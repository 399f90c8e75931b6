"""The fleet's manifest played by podman: every controller boots, serves its
programs' pages and its board view (which answers only to its own names),
passes its liveness probe, all checked from inside its pod; `podman kube down`
then leaves no pod, container or volume of it.

    kube_play_test.py IMAGE MANIFEST [REPLICAS]

The manifest is played as it is, with this run's own name for the Deployment,
the image given (never pulled) and REPLICAS pods (3; the manifest's own count when 0), each
without a network of its own (--network none).
"""
import sys
from concurrent.futures import ThreadPoolExecutor
import tempfile
from pathlib import Path

import yaml

from engine import EngineError, run_checks
from pages import fetch, reqecho_page, wait_for_line, wait_for_page

# Each program's page, with the status it answers as soon as the programs run.
PAGES = [("/", 200), ("/cgimini?a=1", 200), ("/wapcgi", 200), ("/submitexample_2", 200), ("/evk7", 200),
         ("/evk7_set?31", 204), ("/tallypage", 200), ("/OUTPUT.HTM", 200), ("/nosuchpage", 404)]


def manifest_for(manifest, name, image, replicas):
    documents = list(yaml.safe_load_all(Path(manifest).read_text()))
    deployments = [d for d in documents if d and d["kind"] == "Deployment"]
    if len(deployments) != 1:
        raise AssertionError(f"{manifest} holds {len(deployments)} Deployments, not one")
    deployment = deployments[0]
    deployment["metadata"]["name"] = name
    if replicas:
        deployment["spec"]["replicas"] = replicas
    for container in deployment["spec"]["template"]["spec"]["containers"]:
        container["image"] = image
        container["imagePullPolicy"] = "Never"  # the image is this build's: nothing to fetch
    return yaml.safe_dump_all(documents), deployment["spec"]["replicas"], [
        c["name"] for c in deployment["spec"]["template"]["spec"]["containers"]]


def check_controller(engine, container, failures):
    wait_for_line(engine, container, "listening on http://0.0.0.0:8080/")
    page = wait_for_page(engine, container, "http://127.0.0.1:8080/example1?pod=1")
    if page != reqecho_page("127.0.0.1:8080", "<BR>Arguments:  pod=1<BR>"):
        failures.append(f"{container}: reqecho's page differs:\n{page}")
    for path, status in PAGES:
        got, _ = fetch(engine, container, "http://127.0.0.1:8080" + path)
        if got != status:
            failures.append(f"{container}: {path} answered {got}, not {status}")
    for host, status in (("127.0.0.1:8081", 200), ("localhost:8081", 200), ("qx9.example:8081", 421)):
        got, _ = fetch(engine, container, "http://127.0.0.1:8081/state", "-H", f"Host: {host}")
        if got != status:
            failures.append(f"{container}: the board view answered Host {host} with {got}, not {status}")
    try:
        engine.podman("healthcheck", "run", container)
    except EngineError as error:
        failures.append(f"{container}: its liveness probe fails: {error}")


def main():
    image, manifest = sys.argv[1:3]
    replicas = int(sys.argv[3]) if len(sys.argv) > 3 else 3

    def checks(engine, failures):
        with tempfile.TemporaryDirectory(prefix="qx9-fleet-") as scratch:
            name = engine.name("fleet")
            text, count, containers = manifest_for(manifest, name, image, replicas)
            played = Path(scratch) / "fleet.yaml"
            played.write_text(text)
            pods = [f"{name}-pod-{n}" for n in range(count)]
            for pod in pods:
                engine.will_start_pod(pod)
            controllers = [f"{pod}-{container}" for pod in pods for container in containers]
            engine.podman("kube", "play", "--network", "none", str(played), timeout=300)
            # The pods are checked at once, each on a thread of its own.
            with ThreadPoolExecutor(max_workers=len(controllers)) as pool:
                list(pool.map(lambda c: check_controller(engine, c, failures), controllers))
            volumes = [volume for controller in controllers for volume in engine.podman(
                "inspect", "--format", "{{range .Mounts}}{{.Name}} {{end}}", controller).split()]
            engine.podman("kube", "down", str(played), timeout=300)
            left = [pod for pod in pods if engine.exists("pod", pod)]
            left += [c for c in controllers if engine.exists("container", c)]
            left += [v for v in volumes if engine.exists("volume", v)]
            if left:
                failures.append("kube down left " + ", ".join(left))
        return f"{count} controllers served their pages and went with kube down"

    run_checks(checks)

if __name__ == "__main__":
    main()
