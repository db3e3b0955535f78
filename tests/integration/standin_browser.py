#!/usr/bin/python3
"""A stand-in for the PDF export's headless browser.

It speaks the DevTools protocol over its pipe as the real one does: JSON
commands ended by a NUL byte on descriptor 3, replies and events the same
way on descriptor 4. It fetches its print page over loopback with the
headers the program gives back for it, and prints a fake PDF. It notes what
it saw in files beside its own name (args, url, page, headers, options) and
does what the variable STANDIN says (see `main`).
"""

import base64
import json
import os
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(sys.argv[0])
ACTION = os.environ.get("STANDIN", "pdf")


def note(name, text):
    temporary = os.path.join(HERE, f"{name}.{os.getpid()}.tmp")
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, os.path.join(HERE, name))


class Pipe:
    def __init__(self):
        self.pending = b""

    def read(self):
        """The next message, or None once the program has closed the pipe."""
        while b"\0" not in self.pending:
            chunk = os.read(3, 65536)
            if not chunk:
                return None
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def write(self, message):
        os.write(4, json.dumps(message).encode() + b"\0")

    def reply(self, command, result=None, error=None):
        answer = {"id": command["id"]}
        if "sessionId" in command:
            answer["sessionId"] = command["sessionId"]
        if error:
            answer["error"] = {"code": -32602, "message": error}
        else:
            answer["result"] = result or {}
        self.write(answer)


def get(url, headers):
    """The whole reply to a GET of `url` (http://host:port/path) with `headers`."""
    host_port, _, path = url[len("http://"):].partition("/")
    host, _, port = host_port.rpartition(":")
    with socket.create_connection((host, int(port)), timeout=10) as s:
        lines = [f"GET /{path} HTTP/1.0", f"Host: {host_port}"]
        lines += [f"{name}: {value}" for name, value in headers.items()]
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data.decode("utf-8", "replace")


def status(reply):
    return reply.split(" ", 2)[1] if reply.startswith("HTTP/") else "?"


class Browser:
    def __init__(self):
        self.pipe = Pipe()
        self.patterns = []
        self.page = ""
        self.paused = 0

    def pause(self, url, always=False):
        """Has the program decide on a request for `url`; the headers it gives, or None
        when its patterns leave the request alone (unless `always`)."""
        ours = any(url.startswith(p["urlPattern"].rstrip("*")) for p in self.patterns)
        if not ours and not always:
            return None
        self.paused += 1
        request_id = f"R{self.paused}"
        self.pipe.write({"method": "Fetch.requestPaused", "sessionId": "S1", "params": {
            "requestId": request_id, "resourceType": "Document",
            "request": {"url": url, "method": "GET",
                        "headers": {"User-Agent": "stand-in", "Authorization": "Bearer no"}}}})
        while True:
            command = self.pipe.read()
            if command is None:
                sys.exit(0)
            if command["method"] != "Fetch.continueRequest":
                self.pipe.reply(command)
                continue
            self.pipe.reply(command)
            if command["params"]["requestId"] == request_id:
                return {h["name"]: h["value"] for h in command["params"].get("headers", [])}

    def navigate(self, command):
        url = command["params"]["url"]
        note("url", url)
        headers = self.pause(url) or {}
        note("headers", json.dumps(headers, sort_keys=True))
        if ACTION == "no-header":
            headers = {}
        self.page = get(url, headers)
        note("page", self.page)
        if ACTION == "probe":
            self.probe(url, headers)
        if ACTION == "wait":
            self.wait()
        self.pipe.reply(command, {"frameId": "F1", "loaderId": "L1"})

    def probe(self, url, headers):
        """Which addresses get the pass, and what the pass reads."""
        origin = url[:url.index("/", len("http://"))]
        port = origin.rsplit(":", 1)[1]
        others = [origin + "/raw/docs/img/punto.png", f"http://localhost:{port}/raw/x.png",
                  origin + "0/raw/x.png", f"http://127.0.0.1:{port}@example.com/x.png",
                  "https://example.com/p.png"]
        got = []
        for other in others:
            given = self.pause(other, always=True)
            got.append(f"{other} {'pase' if 'Authorization' in given else 'sin pase'}")
        note("given", "\n".join(got) + "\n")
        lines = []
        for path in ("/" + url.split("/", 3)[3], "/raw/docs/img/punto.png", "/print.css",
                     "/js/diagrams.js", "/raw/docs/secreto.txt", "/raw/docs/informe.md",
                     "/api/tree"):
            lines.append(f"{path} {status(get(origin + path, headers))}")
        note("statuses", "\n".join(lines) + "\n")
        note("pass", headers.get("Authorization", ""))

    def wait(self):
        """Holds still, the pipe unread, with a helper in its group, until told."""
        helper = subprocess.Popen(["/bin/sleep", "60"])
        note("pids", f"{os.getpid()} {helper.pid}")
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(HERE, "go")) and time.monotonic() < deadline:
            time.sleep(0.02)

    def run(self):
        while (command := self.pipe.read()) is not None:
            method, params = command["method"], command.get("params", {})
            if method == "Target.createTarget":
                self.pipe.reply(command, {"targetId": "T1"})
            elif method == "Target.attachToTarget":
                flat = params.get("flatten") is True
                self.pipe.reply(command, {"sessionId": "S1"} if flat else None,
                                None if flat else "flatten only")
            elif method == "Fetch.enable":
                self.patterns = params["patterns"]
                self.pipe.reply(command)
            elif method == "Page.navigate":
                self.navigate(command)
            elif method == "Runtime.evaluate":
                ours = "window.twkPrintReady" in self.page and params.get("awaitPromise") is True
                self.pipe.reply(command, {"result": {"type": "boolean", "value": ours}})
            elif method == "Page.printToPDF":
                self.print(command, params)
            elif method == "Browser.close":
                return
            else:
                self.pipe.reply(command)

    def print(self, command, params):
        with open(os.path.join(HERE, "options"), "a") as f:
            f.write(json.dumps(params, sort_keys=True, separators=(",", ":")) + "\n")
        if ACTION == "reject-outline" and "generateDocumentOutline" in params:
            self.pipe.reply(command, error="Invalid parameters")
            return
        pdf = {"page": self.page, "no-pdf": ""}.get(ACTION, "%PDF-stand-in")
        self.pipe.reply(command, {"data": base64.b64encode(pdf.encode()).decode()})


def main():
    note("args", "\n".join(sys.argv[1:]) + "\n")
    if ACTION == "exit3":
        sys.stdout.write(" a medias \n")
        sys.stdout.flush()
        sys.stderr.write("  la impresora se ha ido\n\n")
        sys.exit(3)
    if ACTION in ("crash", "crash-helper"):
        print(" se cae ", flush=True)
        if ACTION == "crash-helper":
            # Holds the pipe open after the browser is gone, as a helper may.
            subprocess.Popen(["/bin/sleep", "600"], pass_fds=(3, 4))
        os.kill(os.getpid(), signal.SIGKILL)
    Browser().run()


if __name__ == "__main__":
    main()
