// An unlocked Secret Service in the runner's private D-Bus session (tests/e2e/run starts one;
// this starts it for a session that lacks it). Without one, the first credential-store call of
// the program makes D-Bus start a locked keyring whose unlock prompt fails.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

const STAND_IN = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "silent_secret_service.py");

function secrets_owned() {
  try {
    return execFileSync(
      "dbus-send",
      ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
      { encoding: "utf8" },
    ).includes("boolean true");
  } catch {
    return false;
  }
}

export function ensureKeyring() {
  if (secrets_owned()) return;
  execFileSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { input: "pw", stdio: ["pipe", "ignore", "ignore"] });
  for (let i = 0; i < 50 && !secrets_owned(); i++) execFileSync("sleep", ["0.1"]);
  if (!secrets_owned()) throw new Error("the keyring daemon did not start");
}

// A private D-Bus session whose Secret Service is tests/silent_secret_service.py: it takes every
// call and never answers, or, with `forward: true`, holds the calls until `release()` and then
// passes them to the runner's real keyring. With `locked: true` the keyring shows as locked until
// an unlock prompt completes, `promptAfter` seconds after it was shown (never without it);
// `prompts()` counts the prompts shown and `dismissals()` those taken down by the program. Start
// the program with `{ env: bus.env }`.
export async function startStandInKeyring({ forward = false, locked = false, promptAfter } = {}) {
  const dir = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "bus-"));
  const address = `unix:path=${join(dir, "bus")}`;
  const daemon = spawn("dbus-daemon", ["--config-file=/usr/share/dbus-1/session.conf", `--address=${address}`, "--nofork"], {
    stdio: "ignore",
  });
  const stop = async () => {
    for (const child of [service, daemon]) {
      if (child && child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await new Promise((resolve) => child.once("exit", resolve));
      }
    }
  };
  let service = null;
  let out = "";
  try {
    await until_socket(join(dir, "bus"));
    const args = forward ? ["--forward-to", process.env.DBUS_SESSION_BUS_ADDRESS] : [];
    if (locked) args.push("--locked");
    if (promptAfter !== undefined) args.push("--prompt-after", String(promptAfter));
    service = spawn(STAND_IN, args, { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ["ignore", "pipe", "inherit"] });
    await new Promise((resolve, reject) => {
      service.stdout.setEncoding("utf8");
      service.stdout.on("data", (chunk) => {
        out += chunk;
        if (out.includes("ready")) resolve();
      });
      service.once("exit", (code) => reject(new Error(`the stand-in Secret Service ended (${code})`)));
    });
  } catch (err) {
    await stop();
    throw err;
  }
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    release: () => service.kill("SIGUSR1"),
    prompts: () => out.split("\n").filter((line) => line === "prompt shown").length,
    dismissals: () => out.split("\n").filter((line) => line === "prompt dismissed").length,
    stop,
  };
}

async function until_socket(path) {
  for (let i = 0; i < 100; i++) {
    if (existsSync(path)) return;
    await sleep(50);
  }
  throw new Error("the private D-Bus session did not start");
}
