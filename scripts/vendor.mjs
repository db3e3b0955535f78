// Works out which files of the installed npm packages the page loads, and
// writes the two lists that follow from them: cmake/pinned.sha256 (each
// file's SHA-256, which the build checks before it embeds the file under
// js/vendor/<its path below node_modules>) and the import map in
// static/index.html (each bare name the modules import, by its address).
// The page's modules are read for the names they import, and each package
// file for the names it imports in turn, statically or on demand, so a
// language that is loaded only when a code block names it is there too.
//
//   node scripts/vendor.mjs           rewrites both lists after `npm install`
//   node scripts/vendor.mjs --check   fails when either is out of date
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { isBuiltin } from "node:module";
import { dirname, join, posix, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const nodeModules = join(root, "node_modules");
const pageFolder = join(root, "static", "js");
const sumsFile = join(root, "cmake", "pinned.sha256");
const indexFile = join(root, "static", "index.html");
// Loaded as a classic script, not imported: no module names it.
const scripts = ["mermaid/dist/mermaid.min.js"];

// A module's path or package name. The pattern below also finds text that
// is neither in a package's strings (a keyword list holding "from", "in"
// reads as `from", "`), which this leaves out.
const MODULE_NAME = /^(?:\.{1,2}\/[^\s,]+|(?:@[\w.~-]+\/)?[\w.~-]+(?:\/[^\s,]*)?)$/;

// Every specifier of an import, an export-from or a dynamic import.
function specifiers(text) {
  const found = new Set();
  for (const m of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(["'])([^"'\n]+)\1/g))
    if (MODULE_NAME.test(m[2])) found.add(m[2]);
  return [...found];
}

function isBare(specifier) {
  return !specifier.startsWith(".") && !specifier.startsWith("/");
}

function packageName(specifier) {
  const parts = specifier.split("/");
  return specifier.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0];
}

// The package folder Node would find for `name` from a file in `folder`.
function packageFolder(name, folder) {
  for (let at = folder; ; at = dirname(at)) {
    const candidate = join(at, "node_modules", name);
    if (existsSync(join(candidate, "package.json"))) return candidate;
    if (dirname(at) === at) throw new Error(`${name} is not installed: run npm ci`);
  }
}

// The file an "exports" entry gives for an import, or nothing.
function importTarget(entry) {
  if (typeof entry === "string") return entry;
  if (entry && typeof entry === "object") return importTarget(entry.import ?? entry.default);
  return undefined;
}

// The package-relative file of `subpath` ("." or "./mode/apl") by the
// package's "exports", with "*" patterns, else its "module" or "main".
function exportedFile(manifest, subpath) {
  const { exports } = manifest;
  if (exports && typeof exports === "object") {
    const keyed = Object.keys(exports).some((key) => key.startsWith("."));
    if (!keyed) return subpath === "." ? importTarget(exports) : undefined;
    if (exports[subpath]) return importTarget(exports[subpath]);
    for (const [key, entry] of Object.entries(exports)) {
      const star = key.indexOf("*");
      if (star < 0) continue;
      const [before, after] = [key.slice(0, star), key.slice(star + 1)];
      if (subpath.startsWith(before) && subpath.endsWith(after) && subpath.length >= key.length - 1) {
        const middle = subpath.slice(before.length, subpath.length - after.length);
        return importTarget(entry)?.replaceAll("*", middle);
      }
    }
    return undefined;
  }
  if (subpath !== ".") return subpath;
  return manifest.module ?? manifest.main ?? "index.js";
}

function resolveBare(specifier, folder) {
  const name = packageName(specifier);
  const dir = packageFolder(name, folder);
  const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  const subpath = "." + specifier.slice(name.length);
  const file = exportedFile(manifest, subpath);
  if (!file) throw new Error(`${name} exports no ${subpath} for import`);
  return join(dir, file);
}

// Path below node_modules, with forward slashes.
function vendorPath(file) {
  return relative(nodeModules, file).split(sep).join(posix.sep);
}

// Every package file reachable from the page's modules, and the address of
// each bare name imported on the way.
function walk() {
  const files = new Set();
  const names = new Map();
  const queue = [];
  const visit = (specifier, importer) => {
    if (isBuiltin(specifier)) return; // named in a comment of a package's
    const file = isBare(specifier)
      ? resolveBare(specifier, dirname(importer))
      : join(dirname(importer), specifier);
    if (isBare(specifier)) {
      const address = "./js/vendor/" + vendorPath(file);
      if (names.has(specifier) && names.get(specifier) !== address)
        throw new Error(
          `${specifier} is installed twice (${names.get(specifier)}, ${address}): one import map cannot hold both`,
        );
      names.set(specifier, address);
    }
    if (!files.has(file)) {
      files.add(file);
      queue.push(file);
    }
  };
  for (const name of readdirSync(pageFolder).filter((n) => n.endsWith(".js"))) {
    const file = join(pageFolder, name);
    for (const specifier of specifiers(readFileSync(file, "utf8")))
      if (isBare(specifier)) visit(specifier, file);
  }
  while (queue.length) {
    const file = queue.shift();
    for (const specifier of specifiers(readFileSync(file, "utf8"))) visit(specifier, file);
  }
  return { files, names };
}

function sumsText(files) {
  const paths = [...scripts, ...[...files].map(vendorPath).sort()];
  return paths
    .map(
      (path) =>
        createHash("sha256")
          .update(readFileSync(join(nodeModules, path)))
          .digest("hex") +
        "  " +
        path +
        "\n",
    )
    .join("");
}

function importMapText(names) {
  const imports = Object.fromEntries([...names].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
  return JSON.stringify({ imports }, null, 2) + "\n";
}

const IMPORT_MAP = /(<script type="importmap">\n)[\s\S]*?(<\/script>)/;

function indexWith(names) {
  const index = readFileSync(indexFile, "utf8");
  if (!IMPORT_MAP.test(index)) throw new Error(`${indexFile} has no <script type="importmap">`);
  return index.replace(IMPORT_MAP, (_, open, close) => open + importMapText(names) + close);
}

const { files, names } = walk();
const wanted = [
  [sumsFile, sumsText(files)],
  [indexFile, indexWith(names)],
];
if (process.argv.includes("--check")) {
  const stale = wanted
    .filter(([file, text]) => readFileSync(file, "utf8") !== text)
    .map(([file]) => relative(root, file));
  if (stale.length) {
    console.error(`${stale.join(" and ")} do not list what the page loads: run node scripts/vendor.mjs`);
    process.exit(1);
  }
} else {
  for (const [file, text] of wanted) writeFileSync(file, text);
  console.log(`${files.size + scripts.length} files pinned, ${names.size} names mapped`);
}
