// Checks that this sidecar bundle can serve application connections: a Node.js of at
// least version 18, every bundle file as artifact-manifest.json records it (SHA-256 and
// size), and a Loomwright module that imports and exports connect().
//
// Run as: node preflight.mjs   (prints one line per check; exit code 0 when all pass)

import { createHash } from "node:crypto";
import { readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = dirname(fileURLToPath(import.meta.url));
const modulePath = join(root, "runtime", "node_modules", "@vantorell", "loomwright", "node", "persistent.mjs");
let failures = 0;

function report(passed, text) {
  process.stdout.write(`${passed ? "ok" : "FAILED"}: ${text}\n`);
  if (!passed) failures += 1;
}

const major = Number(process.versions.node.split(".")[0]);
report(major >= 18, `Node.js ${process.versions.node} (18 or later needed)`);

let manifest = null;
try {
  manifest = JSON.parse(readFileSync(join(root, "artifact-manifest.json"), "utf8"));
} catch (error) {
  report(false, `artifact-manifest.json could not be read: ${error.message}`);
}
if (manifest) {
  for (const [name, entry] of Object.entries(manifest.files ?? {})) {
    try {
      const bytes = readFileSync(join(root, name));
      const digest = createHash("sha256").update(bytes).digest("hex");
      report(digest === entry.sha256 && bytes.length === entry.size, `${name} matches the manifest`);
    } catch (error) {
      report(false, `${name} could not be read: ${error.message}`);
    }
  }
}

let present = false;
try {
  present = statSync(modulePath).isFile();
} catch {}
report(present, `Loomwright module at ${modulePath}`);
if (present) {
  try {
    const module = await import(pathToFileURL(modulePath).href);
    report(typeof module.connect === "function", "the Loomwright module exports connect()");
  } catch (error) {
    report(false, `the Loomwright module could not be imported: ${error.message}`);
  }
}
process.exit(failures === 0 ? 0 : 1);
