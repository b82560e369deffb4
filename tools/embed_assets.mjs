#!/usr/bin/env node
// Turns a front-end build folder into a C++ source holding the embedded asset table:
// every file compressed as one Brotli stream (22-bit window, quality 11), a perfect-hash slot
// table over the keys ("/index.html", "/assets/...", "/brand/..."), the script hash items with the
// entry script's first, and an empty per-page hash map.
//
// Usage: node tools/embed_assets.mjs --input DIR --output FILE.cpp --name FUNCTION
// The source defines `const qm::AssetTable& qm::generated::FUNCTION()`.
// The hash must stay identical to qm::asset_key_hash in src/app/embedded_assets.cpp.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i];
    if (!key.startsWith("--") || i + 1 >= argv.length) throw new Error(`bad argument: ${key}`);
    args[key.slice(2)] = argv[i + 1];
  }
  for (const need of ["input", "output", "name"]) {
    if (!args[need]) throw new Error(`missing --${need}`);
  }
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(args.name)) throw new Error(`bad --name: ${args.name}`);
  return args;
}

function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() || (entry.isSymbolicLink() && statSync(full).isFile())) out.push(full);
    }
  };
  walk(root);
  return out;
}

function keyHash(key, seed) {
  let h = (0x811c9dc5 ^ seed) >>> 0;
  for (const byte of key) {
    h = (h ^ byte) >>> 0;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  h = (h ^ (h >>> 16)) >>> 0;
  h = Math.imul(h, 0x7feb352d) >>> 0;
  h = (h ^ (h >>> 15)) >>> 0;
  return h;
}

// Smallest power-of-two slot count, and a seed under which no two keys share a slot.
function perfectHash(keys) {
  if (keys.length === 0) return { seed: 0, size: 0 };
  let size = 1;
  while (size < keys.length) size *= 2;
  for (;;) {
    for (let seed = 0; seed < 200000; seed++) {
      const used = new Set();
      let ok = true;
      for (const key of keys) {
        const slot = keyHash(key, seed) & (size - 1);
        if (used.has(slot)) {
          ok = false;
          break;
        }
        used.add(slot);
      }
      if (ok) return { seed, size };
    }
    size *= 2;
  }
}

// A C++ string literal of the bytes: printable ASCII as is, everything else as 3-digit octal.
function cLiteral(bytes) {
  const lines = [];
  let line = "";
  for (const b of bytes) {
    if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) line += String.fromCharCode(b);
    else line += "\\" + b.toString(8).padStart(3, "0");
    if (line.length >= 120) {
      lines.push(`"${line}"`);
      line = "";
    }
  }
  if (line.length > 0 || lines.length === 0) lines.push(`"${line}"`);
  return lines.join("\n    ");
}

function entryScript(indexHtml) {
  if (!indexHtml) return undefined;
  for (const tag of indexHtml.toString("utf8").matchAll(/<script\b[^>]*>/gi)) {
    const src = /\bsrc\s*=\s*["']([^"']+)["']/i.exec(tag[0]);
    if (src && /\btype\s*=\s*["']module["']/i.test(tag[0])) return src[1].startsWith("/") ? src[1] : "/" + src[1];
  }
  return undefined;
}

function hashItem(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

function generate(input, name) {
  const files = existsSync(input) ? listFiles(input) : [];
  const entries = files
    .map((full) => {
      const key = "/" + relative(input, full).split(sep).join("/");
      return { key, keyBytes: Buffer.from(key, "utf8"), bytes: readFileSync(full) };
    })
    .sort((a, b) => Buffer.compare(a.keyBytes, b.keyBytes));

  // Files with identical bytes share one stored stream.
  const streams = new Map();
  for (const e of entries) {
    const digest = createHash("sha256").update(e.bytes).digest("hex");
    if (!streams.has(digest)) {
      const compressed = brotliCompressSync(e.bytes, {
        params: {
          [constants.BROTLI_PARAM_QUALITY]: 11,
          [constants.BROTLI_PARAM_LGWIN]: 22,
          [constants.BROTLI_PARAM_SIZE_HINT]: e.bytes.length,
        },
      });
      streams.set(digest, { id: streams.size, compressed });
    }
    e.stream = streams.get(digest);
  }

  const { seed, size } = perfectHash(entries.map((e) => e.keyBytes));
  const slots = new Array(size).fill(null);
  for (const e of entries) slots[keyHash(e.keyBytes, seed) & (size - 1)] = e;

  const index = entries.find((e) => e.key === "/index.html");
  const entry = entryScript(index?.bytes);
  const scripts = entries.filter((e) => e.key.endsWith(".js"));
  scripts.sort((a, b) => (a.key === entry ? -1 : b.key === entry ? 1 : 0));
  const scriptHashes = scripts.map((e) => hashItem(e.bytes));

  const out = [];
  out.push("// Generated by tools/embed_assets.mjs from the front-end build; do not edit.");
  out.push('#include "app/embedded_assets.hpp"');
  out.push("");
  out.push("namespace {");
  for (const { id, compressed } of streams.values()) {
    out.push(`const char kStream${id}[] =\n    ${cLiteral(compressed)};`);
  }
  if (size > 0) {
    out.push("const qm::AssetSlot kSlots[] = {");
    for (const e of slots) {
      if (!e) {
        out.push("    {nullptr, 0, nullptr, 0, 0},");
      } else {
        const s = e.stream;
        out.push(
          `    {${cLiteral(e.keyBytes)}, ${e.keyBytes.length}, reinterpret_cast<const unsigned char*>(kStream${s.id}), ` +
            `${s.compressed.length}, ${e.bytes.length}},`,
        );
      }
    }
    out.push("};");
  }
  if (scriptHashes.length > 0) {
    out.push("const std::string_view kScriptHashes[] = {");
    for (const item of scriptHashes) out.push(`    std::string_view(${cLiteral(Buffer.from(item))}, ${item.length}),`);
    out.push("};");
  }
  out.push("const qm::AssetTable kTable{");
  out.push(`    ${seed}u,`);
  out.push(`    ${size},`);
  out.push(`    ${size > 0 ? "kSlots" : "nullptr"},`);
  out.push(`    ${scriptHashes.length > 0 ? "kScriptHashes" : "nullptr"},`);
  out.push(`    ${scriptHashes.length},`);
  out.push("    nullptr,  // page hashes: none");
  out.push("    0,");
  out.push("};");
  out.push("}  // namespace");
  out.push("");
  out.push(`namespace qm::generated {`);
  out.push(`const AssetTable& ${name}();`);
  out.push(`const AssetTable& ${name}() { return kTable; }`);
  out.push(`}  // namespace qm::generated`);
  out.push("");
  return out.join("\n");
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  const text = generate(args.input, args.name);
  mkdirSync(dirname(args.output), { recursive: true });
  // Written beside and renamed, so an interrupted run never leaves half a source behind.
  const tmp = `${args.output}.tmp`;
  writeFileSync(tmp, text);
  renameSync(tmp, args.output);
}

main();
