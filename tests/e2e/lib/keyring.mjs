// An unlocked Secret Service in the runner's private D-Bus session (tests/e2e/run starts one;
// this starts it for a session that lacks it). Without one, the first credential-store call of
// the program makes D-Bus start a locked keyring whose unlock prompt fails.
import { execFileSync } from "node:child_process";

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
