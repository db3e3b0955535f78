// Another program on the same machine may serve pages and images on
// another port of 127.0.0.1 or localhost. Browsers hand such a server
// whatever they attach to the host by themselves (cookies count every port
// as one), so nothing of that kind may let anyone into Tarnwick.
import assert from "node:assert/strict";
import { once } from "node:events";
import { writeFile } from "node:fs/promises";
import { request as httpRequest, createServer } from "node:http";
import { describe, test } from "node:test";
import { openPage, startServer, statusIs, until, useBrowser } from "./support/app.mjs";

const session = useBrowser();

const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=",
  "base64",
);

// A server on another port that notes every request it gets: its page
// shows an image and fetches from its own origin, as a hostile page would.
async function otherServer() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push({ url: req.url, headers: req.rawHeaders });
    if (req.url.startsWith("/page")) {
      res.writeHead(200, { "content-type": "text/html" });
      res.end('<img src="/from-page.png"><script>fetch("/fetched", { credentials: "include" })</script>');
      return;
    }
    res.writeHead(200, { "content-type": "image/png" });
    res.end(PIXEL);
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return { port: server.address().port, seen, close: () => server.close() };
}

// The status of a request to our server carrying `headers` (name, value
// pairs) and nothing else of the page's.
function statusWith(origin, pathname, headers) {
  return new Promise((resolve, reject) => {
    const req = httpRequest(origin + pathname, {
      headers: [["Host", new URL(origin).host], ...headers].flat(),
    });
    req.on("response", (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on("error", reject);
    req.setTimeout(5000, () => req.destroy(new Error("no answer")));
    req.end();
  });
}

const pairs = (raw) => raw.flatMap((value, i) => (i % 2 === 0 ? [[value, raw[i + 1]]] : []));
const seenPath = (other, pathname) => () => other.seen.some((r) => r.url === pathname);

async function waitFor(condition) {
  const deadline = Date.now() + 10000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 25));
  }
}

describe("another server on the same host", () => {
  test("gets nothing from the page that lets it in", async () => {
    const other = await otherServer();
    const server = await startServer();
    let page;
    try {
      await writeFile(
        server.file("espia.md"),
        `# Espía\n\n![a](http://127.0.0.1:${other.port}/a.png) ![b](http://localhost:${other.port}/b.png)\n\n![logo](img/logo.png)\n`,
      );
      page = await openPage(session.browser, server, { hash: "#espia.md" });
      await statusIs(page, "Abierto: espia.md");
      // The page's own image comes in: the raw key is in its address.
      await until(page, () =>
        [...document.querySelectorAll("#preview img")].some(
          (img) => img.src.includes("logo.png") && img.naturalWidth > 0,
        ),
      );
      for (const wanted of ["/a.png", "/b.png"]) await waitFor(seenPath(other, wanted));

      // Led to the other server's page, the browser brings it what it holds for the host.
      const fetched = () => other.seen.filter((r) => r.url === "/fetched").length;
      for (const host of ["127.0.0.1", "localhost"]) {
        const before = fetched();
        await page.goto(`http://${host}:${other.port}/page`);
        await waitFor(() => fetched() > before);
      }
      const requests = other.seen;

      // Every header it was sent, alone and all together, replayed to our
      // API and raw files, and the addresses it was asked for.
      for (const { url, headers } of requests) {
        const all = pairs(headers).filter(([name]) => name.toLowerCase() !== "host");
        for (const target of [
          "/api/tree",
          "/raw/README.md",
          "/raw/README.md" + new URL(url, "http://x").search,
        ]) {
          for (const header of all) {
            assert.equal(
              await statusWith(server.origin, target, [header]),
              403,
              `${header[0]}: ${header[1]} on ${target}`,
            );
          }
          assert.equal(await statusWith(server.origin, target, all), 403, `all of ${url} on ${target}`);
        }
      }
    } finally {
      await page?.context().close();
      await server.stop();
      other.close();
    }
  });
});

describe("getting in", () => {
  test("a page opened without the start address, or holding an earlier run's secret, says how to get in", async () => {
    const server = await startServer();
    const context = await session.browser.newContext();
    try {
      const refused = async (page) => {
        await page.waitForSelector("h1");
        assert.equal(await page.locator("h1").textContent(), "Sin permiso");
        assert.match(
          await page.locator("body").textContent(),
          /Abre Tarnwick desde su ventana o desde la dirección que mostró al arrancar\./,
        );
      };
      const bare = await context.newPage();
      await bare.goto(server.origin + "/");
      await refused(bare);
      await bare.evaluate(() =>
        localStorage.setItem("twk-secret", "00112233445566778899aabbccddeeff0011223344556677"),
      );
      await bare.reload();
      await refused(bare);

      // Once in through the start address, another tab of the same browser is in too.
      const entered = await context.newPage();
      await entered.goto(server.startURL);
      await entered.waitForURL((url) => !url.searchParams.has("token"));
      await until(entered, () => document.querySelector("#tree li"));
      const second = await context.newPage();
      await second.goto(server.origin + "/");
      await until(second, () => document.querySelector("#tree li"));
    } finally {
      await context.close();
      await server.stop();
    }
  });
});
