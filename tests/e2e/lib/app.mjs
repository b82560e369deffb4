// The real program under WebDriver, for end-to-end tests (run them through tests/e2e/run, which
// provides the X server, window manager and D-Bus session).
//
//   import { startApp } from "./lib/app.mjs";
//   const app = await startApp();                      // fresh data folder; or startApp({ dataDir })
//   await app.script("return document.title");         // page-world script, synchronous
//   await app.evaluate("return await fetch('/').then(r => r.status)");  // async body; throws on rejection
//   const el = await app.find("#root");                // CSS selector -> element id
//   await app.click("button.save"); await app.type("input", "text"); await app.text("#root");
//   await app.waitFor("return !!document.querySelector('#x')");   // polls a sync script until truthy
//   await app.screenshot("name");                      // build/e2e-artifacts/name.png, returns its path
//   await app.windows();                               // X windows: [{ id, title, width, height, mapped }]
//   app.programRunning();                              // whether the program's own process is alive
//   app.programPid();                                  // its process id, or undefined
//   await app.restart();                               // same data folder, new process
//   await app.stop();                                  // ends the session and every process it started
//
// Environment (set by tests/e2e/run): QM_E2E_BUILD (build folder), QM_E2E_TMP (scratch folder).
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { WebDriver } from "./webdriver.mjs";

const BUILD = process.env.QM_E2E_BUILD;
// Bounds, not delays: a busy machine can take many seconds to start a web process.
const START_TIMEOUT_MS = 60000;
const WAIT_TIMEOUT_MS = 30000;
const TMP = process.env.QM_E2E_TMP;

// Marks the processes of one start, found again by their environment.
const new_tag = () => `${process.pid}-${Date.now()}-${Math.random().toString(36).slice(2)}`;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Processes whose environment carries our tag: the driver, the program and its web processes,
// even ones that left the driver's process group.
function taggedProcesses(tag) {
  const needle = `QM_E2E_TAG=${tag}`;
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(needle)) pids.push(Number(entry));
    } catch {
      // gone already, or not ours to read
    }
  }
  return pids;
}

// The web processes of the program tagged `tag`.
export function webProcesses(tag) {
  return taggedProcesses(tag).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").trim().startsWith("WebKitWebProces");
    } catch {
      return false; // gone already
    }
  });
}

// "pid name state wait-channel" of each process tagged `tag`.
function processStates(tag) {
  return taggedProcesses(tag).map((pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const state = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0];
      return `${pid} ${name} ${state} ${readFileSync(`/proc/${pid}/wchan`, "utf8")}`;
    } catch {
      return `${pid} gone`;
    }
  });
}

function kill(pid, signal) {
  try {
    process.kill(pid, signal);
  } catch {
    // already gone
  }
}

// The display's window tree. Reading it fails when a window closes while it is read: try again.
export async function windowTree({ tries = 10, read = () => execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }) } = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return read();
    } catch (err) {
      if (attempt >= tries) throw err;
      await sleep(50);
    }
  }
}

// Puts the X pointer in the screen's bottom-right corner, outside the program's centred window.
// Xvfb starts it at the centre, inside the window, where it gets a real crossing event when the
// window is minimized: the web view answers that move only with the page's next frame, which a
// minimized window never draws, and a driver click that is still waiting for its own events'
// answers then waits until the window is shown again.
function parkPointer() {
  const [width, height] = execFileSync("xdotool", ["getdisplaygeometry"], { encoding: "utf8" }).trim().split(/\s+/);
  execFileSync("xdotool", ["mousemove", String(Number(width) - 1), String(Number(height) - 1)]);
}

export class App {
  // `env` is laid over the test's environment and `cwd` is the program's working folder.
  constructor(dataDir, { env = {}, cwd } = {}) {
    this.dataDir = dataDir;
    this.extraEnv = env;
    this.cwd = cwd;
    this.tag = new_tag();
    this.driverProcess = null;
    this.driver = null;
    this.log = [];
  }

  // Beside other suites, the driver now and then loses the session it has just made: its next
  // requests answer "invalid session id" while the program runs on, idle and serving its
  // automation port. Such a start, and only such, is made again once, and says so.
  async start() {
    try {
      return await this.startOnce();
    } catch (err) {
      if (!String(err?.message).includes("invalid session id")) throw err;
      console.error(`the WebDriver session was lost while the program started; starting again:\n${err.message}`);
      await this.stop();
      this.tag = new_tag();
      this.log = [];
      return this.startOnce();
    }
  }

  async startOnce() {
    if (!BUILD) throw new Error("QM_E2E_BUILD is not set; run the tests through tests/e2e/run");
    parkPointer();
    const port = await freePort();
    const env = {
      ...process.env,
      XDG_DATA_HOME: this.dataDir,
      ...this.extraEnv,
      QM_E2E_TAG: this.tag,
    };
    this.driverProcess = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env,
      cwd: this.cwd,
      detached: true,
      stdio: ["ignore", "pipe", "pipe"],
    });
    for (const stream of [this.driverProcess.stdout, this.driverProcess.stderr]) {
      stream.setEncoding("utf8");
      stream.on("data", (chunk) => {
        this.log.push(chunk);
        if (this.log.length > 400) this.log.shift();
      });
    }
    this.driver = new WebDriver(`http://127.0.0.1:${port}`);
    const deadline = Date.now() + START_TIMEOUT_MS;
    for (;;) {
      try {
        if ((await this.driver.status())?.ready) break;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not start:\n${this.log.join("")}`);
      await sleep(100);
    }
    try {
      await this.driver.newSession({
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: join(BUILD, "quillmoor"), args: ["--automation"] },
        },
      });
    } catch (err) {
      // A timed-out request fails with an exception that prints as "{}".
      throw new Error(`no WebDriver session: ${err?.message ?? err}\n${this.log.join("")}`);
    }
    try {
      // Nothing is asked of the page before the window shows the app's address (the driver tells
      // that itself): a start whose session was lost had a first web process that another one
      // replaced as the page loaded.
      await this.waitForAddress("quillmoor://localhost/", START_TIMEOUT_MS);
      await this.waitFor("return document.readyState === 'complete' && !!window.__QUILLMOOR__", { timeoutMs: START_TIMEOUT_MS });
    } catch (err) {
      // What the driver and the program printed, and the state of each of their processes, say
      // where a start stopped.
      throw new Error(`${err.message}\n${processStates(this.tag).join("\n")}\n${this.log.join("")}`);
    }
    // The page saves nothing made before its boot read has ended, so tests start after it.
    await this.waitFor("return !!document.documentElement.dataset.workspaceBoot", { timeoutMs: START_TIMEOUT_MS });
    return this;
  }

  script(body, ...args) {
    return this.driver.executeScript(body, args);
  }

  // Runs an async function body in the page; its value is returned, a rejection is thrown as an
  // Error whose message is the rejection's text.
  async evaluate(body, ...args) {
    const wrapped = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1)).then(
        (value) => done({ ok: value === undefined ? null : value }),
        (err) => done({ err: typeof err === "string" ? err : String((err && err.message) || err) }));`;
    const result = await this.driver.executeAsyncScript(wrapped, args);
    if (result && "err" in result) throw new Error(result.err);
    return result.ok;
  }

  // Asks `read` every 100 ms until `done` holds for its answer, which is returned; a time-out
  // names `what` and the last answer or error.
  async poll(read, done, what, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        const value = await read();
        if (done(value)) return value;
        last = `last answer: ${JSON.stringify(value)}`;
      } catch (err) {
        last = `last error: ${err?.message ?? err}`;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${what} (${last})`);
      await sleep(100);
    }
  }

  // Waits until the window's address starts with `prefix`, asking the driver, not the page.
  waitForAddress(prefix, timeoutMs) {
    return this.poll(() => this.driver.url(), (url) => String(url).startsWith(prefix), `the address ${prefix}`, timeoutMs);
  }

  waitFor(body, { timeoutMs = WAIT_TIMEOUT_MS } = {}) {
    return this.poll(() => this.script(body), (value) => !!value, body, timeoutMs);
  }

  find(css) {
    return this.driver.findElement("css selector", css);
  }

  async click(css) {
    return this.driver.click(await this.find(css));
  }

  async type(css, text) {
    return this.driver.sendKeys(await this.find(css), text);
  }

  async text(css) {
    return this.driver.elementText(await this.find(css));
  }

  async screenshot(name) {
    const dir = join(BUILD, "e2e-artifacts");
    mkdirSync(dir, { recursive: true });
    const path = join(dir, `${name}.png`);
    writeFileSync(path, await this.driver.screenshot());
    return path;
  }

  // Every named X window of the display, with its size and whether it is mapped.
  async windows() {
    const tree = await windowTree();
    const found = [];
    for (const line of tree.split("\n")) {
      const m = /^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)[+-]/.exec(line);
      if (!m) continue;
      let info;
      try {
        info = execFileSync("xwininfo", ["-id", m[1]], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
      } catch {
        continue;  // gone since the tree was read
      }
      found.push({
        id: m[1],
        title: m[2],
        width: Number(m[3]),
        height: Number(m[4]),
        mapped: /Map State: IsViewable/.test(info),
      });
    }
    return found;
  }

  // The program's own process id, or undefined while it does not run.
  programPid() {
    return taggedProcesses(this.tag).find((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === join(BUILD, "quillmoor");
      } catch {
        return false;
      }
    });
  }

  programRunning() {
    return this.programPid() !== undefined;
  }

  async restart() {
    await this.stop();
    this.tag = new_tag();
    return this.start();
  }

  async stop() {
    if (this.driver) {
      try {
        await this.driver.deleteSession();
      } catch {
        // the program may already be gone
      }
    }
    const child = this.driverProcess;
    this.driverProcess = null;
    this.driver = null;
    // Ending the session closes the program; its web processes write their storage as they end.
    const settle = Date.now() + 5000;
    while (Date.now() < settle && taggedProcesses(this.tag).some((pid) => pid !== child?.pid)) await sleep(50);
    if (child && child.exitCode === null) {
      kill(-child.pid, "SIGTERM");
      await Promise.race([new Promise((r) => child.once("exit", r)), sleep(3000)]);
    }
    const deadline = Date.now() + 5000;
    for (;;) {
      const left = taggedProcesses(this.tag);
      if (left.length === 0) return;
      for (const pid of left) kill(pid, Date.now() > deadline - 2500 ? "SIGKILL" : "SIGTERM");
      if (Date.now() > deadline) throw new Error(`processes left behind: ${left.join(" ")}`);
      await sleep(100);
    }
  }
}

// Starts the program in a session of its own; a fresh data folder unless one is given, `env` over
// the environment and `cwd` its working folder.
export async function startApp({ dataDir, env, cwd } = {}) {
  const base = TMP ?? mkdtempSync("/tmp/qm-e2e-");
  const app = new App(dataDir ?? mkdtempSync(join(base, "data-")), { env, cwd });
  try {
    return await app.start();
  } catch (err) {
    await app.stop().catch(() => {});
    throw err;
  }
}
