"""What the container tests ask a controller, from inside its container (curl
and busybox's shell are in the image), and what it must answer."""
import os
import select
import subprocess
import time

# Bounds, in host time, of each wait for something the test observes.
WAIT_SECONDS = 30


def reqecho_page(host, arguments_line):
    return ("<HTML><HEAD><TITLE>KORRIN CGI example1</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><IMG SRC=\"halden.gif\" "
            "ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>KORRIN CGI example1</H1><HR size=0></CENTER><FONT "
            "FACE=\"Courier\" SIZE=+2><BR>Browser request: <BR></FONT><FONT FACE=\"Courier\" SIZE=+1>"
            "<BR>Method     : 01<BR><BR>Url        :   /example1<BR><BR>Host       :   " + host +
            "<BR><BR>Remote IP  :   127.0.0.1<BR>" + arguments_line +
            "</FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights "
            "reserved.</EM></BODY></HTML>")


def wait_for_line(engine, container, text):
    """Reads the container's output as it comes until it holds `text`."""
    logs = subprocess.Popen(["podman", "logs", "--follow", container], env=engine.env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    deadline = time.monotonic() + WAIT_SECONDS
    seen = b""
    try:
        while text.encode() not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([logs.stdout], [], [], deadline - time.monotonic())
            chunk = os.read(logs.stdout.fileno(), 65536) if ready else b""
            if not chunk:
                break
            seen += chunk
    finally:
        logs.kill()
        logs.wait()
    if text.encode() in seen:
        return
    state = engine.podman("inspect", "--format", "{{.State.Status}} {{.State.ExitCode}} {{.State.Error}}", container,
                          check=False)
    raise AssertionError(f"{container} did not say {text!r} (state: {state.strip()}):\n{seen.decode(errors='replace')}")


def fetch(engine, container, url, *curl_options):
    """(status, body) of one request from inside the container."""
    said = engine.podman("exec", container, "sh", "-c",
                         'curl -s -o /tmp/answer -w "%{http_code}\\n" "$@" && busybox cat /tmp/answer', "sh",
                         *curl_options, url)
    status, _, body = said.partition("\n")
    return int(status), body


def wait_for_page(engine, container, url):
    """The page once its program has installed it: the server may listen before."""
    script = ('end=$(($(busybox date +%s) + ' + str(WAIT_SECONDS) + ')); '
              'until curl -sf -o /tmp/page "$1"; do [ "$(busybox date +%s)" -lt "$end" ] || exit 1; done; '
              'busybox cat /tmp/page')
    return engine.podman("exec", container, "sh", "-c", script, "sh", url)
