#!/usr/bin/env python3
"""PDF export through /api/pdf beside the same headless browser printing the
same print page saved as a static HTML file.

    bench/pdf_bench.py [build/tarnwick] [runs]

Generates a document of about 30 pages with two diagrams, captures its print
page once, then alternates the two ways of printing it and prints the median
of each and their ratio (export / static). Goal: at most 1.2.
"""

import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

WORDS = ("el informe recoge los datos del trimestre con una lectura breve de cada partida "
         "y de las decisiones que quedan pendientes para la siguiente reunión del equipo").split()


def document():
    parts = ["# Informe de prueba\n"]
    for i in range(1, 55):
        parts.append(f"## Sección {i}\n")
        for p in range(3):
            words = [WORDS[(i * 7 + p * 3 + k) % len(WORDS)] for k in range(70)]
            parts.append(" ".join(words).capitalize() + ".\n")
        if i % 6 == 0:
            parts.append("| Partida | Importe | Nota |\n|:--|--:|:--|\n" +
                         "".join(f"| P{i}-{r} | {r * 125},00 € | revisada |\n" for r in range(5)))
        if i % 8 == 0:
            parts.append("```python\n" +
                         "".join(f"total_{r} = sum(partidas[{r}::4])\n" for r in range(6)) + "```\n")
        if i in (18, 36):
            parts.append("```mermaid\ngraph LR\n  A[Entrada] --> B{¿Revisada?}\n"
                         "  B -->|sí| C[Archivo]\n  B -->|no| D[Revisión]\n  D --> B\n```\n")
    return "\n".join(parts)


class Server:
    def __init__(self, binary, root, env):
        self.proc = subprocess.Popen([binary, "-browser", "-no-browser", "-port=0", root],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     text=True)
        line = self.proc.stderr.readline()
        found = re.search(r"(http://[^/\s]+)/\?token=([0-9a-f]+)", line)
        if not found:
            raise SystemExit("tarnwick did not start: " + line)
        self.url = found.group(1)
        # Every request for the API shows the run's secret, the start address's token.
        self.auth = {"Authorization": "Bearer " + found.group(2)}

    def get(self, path):
        req = urllib.request.Request(self.url + path, headers=self.auth)
        with urllib.request.urlopen(req) as r:
            return r.read()

    def export(self, path, content):
        body = json.dumps({"path": path, "content": content, "overwrite": True}).encode()
        req = urllib.request.Request(self.url + "/api/pdf", data=body, method="POST",
                                     headers=self.auth)
        with urllib.request.urlopen(req) as r:
            return json.load(r)["pdf"]

    def cpu(self):
        """CPU seconds of the server and of the children it has reaped (the browsers)."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return sum(int(v) for v in fields[11:15]) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.proc.kill()
        self.proc.wait()


# Runs Chromium on a pipe of its own, copying the messages both ways until it
# ends, and fetches the print page once it has seen its address and the
# header that goes with requests for it.
PIPE_WRAPPER = '''#!{python}
import json, os, subprocess, sys, threading, urllib.request
from_program, to_program = os.dup(3), os.dup(4)
to_browser_r, to_browser = os.pipe()
from_browser, from_browser_w = os.pipe()
os.dup2(to_browser_r, 3)
os.dup2(from_browser_w, 4)
browser = subprocess.Popen(["{chromium}"] + sys.argv[1:], pass_fds=(3, 4))
for fd in (3, 4, to_browser_r, from_browser_w):
    os.close(fd)
seen = {{}}

def watch(message):
    command = json.loads(message)
    params = command.get("params", {{}})
    if command.get("method") == "Page.navigate":
        seen["url"] = params["url"]
    for header in params.get("headers", []):
        if header["name"] == "Authorization" and seen.get("url") and "saved" not in seen:
            seen["saved"] = True
            req = urllib.request.Request(seen["url"], headers={{"Authorization": header["value"]}})
            with urllib.request.urlopen(req) as r, open("{saved}", "wb") as f:
                f.write(r.read())

def copy(source, target, check):
    pending = b""
    while chunk := os.read(source, 65536):
        os.write(target, chunk)
        pending += chunk
        while check and b"\\0" in pending:
            message, pending = pending.split(b"\\0", 1)
            if b"Page.navigate" in message or b"Fetch.continueRequest" in message:
                watch(message)
    os.close(target)

threading.Thread(target=copy, args=(from_program, to_browser, True), daemon=True).start()
copy(from_browser, to_program, False)
browser.wait()
'''


def browser_args(folder):
    args = ["--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
            "--disable-extensions", "--user-data-dir=" + os.path.join(folder, "profile"),
            "--no-pdf-header-footer", "--print-to-pdf-no-header",
            "--virtual-time-budget=10000", "--print-to-pdf=" + os.path.join(folder, "out.pdf")]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    return args


def pages(pdf):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    return int(re.search(r"Pages:\s+(\d+)", info).group(1))


def diagrams_drawn(pdf):
    text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True).stdout
    return "-->" not in text and "Revisión" in text


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def measure(fn, cpu):
    """Wall-clock seconds and CPU seconds (by the `cpu` counter) of one call."""
    wall, used = time.perf_counter(), cpu()
    fn()
    return time.perf_counter() - wall, cpu() - used


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tarnwick")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    chromium = shutil.which("chromium")
    if not chromium:
        raise SystemExit("chromium is not installed")

    with tempfile.TemporaryDirectory(prefix="tarnwick-pdf-bench-") as work:
        root, tmp, wrap, static = (os.path.join(work, d) for d in ("root", "tmp", "wrap", "static"))
        for d in (root, tmp, wrap, static):
            os.mkdir(d)
        content = document()
        with open(os.path.join(root, "informe.md"), "w") as f:
            f.write(content)
        env = dict(os.environ, TMPDIR=tmp, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"))

        # Once, through a browser that passes its DevTools pipe on to Chromium
        # and saves the page it is sent to, read with the pass it is given.
        saved = os.path.join(static, "page.html")
        with open(os.path.join(wrap, "chromium"), "w") as f:
            f.write(PIPE_WRAPPER.format(python=sys.executable, chromium=chromium, saved=saved))
        os.chmod(os.path.join(wrap, "chromium"), 0o755)
        capture = Server(binary, root, dict(env, PATH=wrap + ":" + env["PATH"]))
        try:
            capture.export("informe.md", content)
            for name in ("print.css", "document.css", "mermaid.min.js"):
                with open(os.path.join(static, name), "wb") as f:
                    f.write(capture.get("/" + name))
            diagrams = capture.get("/js/diagrams.js").decode()
        finally:
            capture.stop()
        with open(saved) as f:
            page = f.read()
        # The same page, its server files beside it (the document has no
        # images, so the base reference has nothing to resolve). A file page
        # may not import a module from a file, so the diagram module is
        # written into the page's own.
        page = page.replace('<base href="/raw/">', "")
        page = page.replace('href="/print.css"', 'href="print.css"')
        page = page.replace('src="/mermaid.min.js"', 'src="mermaid.min.js"')
        page = page.replace('import {drawDiagrams} from "/js/diagrams.js";',
                            re.sub(r"^export ", "", diagrams, flags=re.M))
        with open(saved, "w") as f:
            f.write(page)

        def print_static():
            folder = tempfile.mkdtemp(prefix="static-", dir=tmp)
            subprocess.run([chromium, *browser_args(folder), "file://" + saved],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            shutil.copyfile(os.path.join(folder, "out.pdf"), os.path.join(static, "out.pdf"))
            shutil.rmtree(folder, ignore_errors=True)

        server = Server(binary, root, env)
        exported, printed = [], []
        try:
            for _ in range(runs):
                exported.append(measure(lambda: server.export("informe.md", content), server.cpu))
                printed.append(measure(print_static, children_cpu))
        finally:
            server.stop()

        pdf, out = os.path.join(root, "informe.pdf"), os.path.join(static, "out.pdf")
        if not (diagrams_drawn(pdf) and diagrams_drawn(out)):
            raise SystemExit("a diagram was not drawn: the two runs did not print the same")
        print(f"document: {len(content)} bytes, {pages(pdf)} pages exported, "
              f"{pages(out)} pages printed from the static file")
        for i, what in enumerate(("wall-clock", "CPU")):
            a = statistics.median(t[i] for t in exported)
            b = statistics.median(t[i] for t in printed)
            print(f"{what} seconds, median of {runs}: /api/pdf {a:.2f}, static file {b:.2f}, "
                  f"ratio {a / b:.2f} (goal <= 1.2)")
            print("  /api/pdf    " + " ".join(f"{t[i]:.2f}" for t in exported))
            print("  static file " + " ".join(f"{t[i]:.2f}" for t in printed))


if __name__ == "__main__":
    main()
