// A small W3C WebDriver client over fetch.
//
//   const d = new WebDriver("http://127.0.0.1:4444");
//   await d.newSession(capabilities);           // { alwaysMatch: {...} }
//   await d.executeScript("return document.title");
//   await d.executeAsyncScript("arguments[0](42)");
//   const el = await d.findElement("css selector", "#root");
//   await d.click(el); await d.sendKeys(el, "text"); await d.elementText(el);
//   const png = await d.screenshot();          // Buffer
//   await d.deleteSession();
//
// Every failed command throws a WebDriverError carrying the W3C error code and message.

export class WebDriverError extends Error {
  constructor(code, message) {
    super(`${code}: ${message}`);
    this.code = code;
  }
}

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriver {
  constructor(baseUrl, { timeoutMs = 60000 } = {}) {
    this.baseUrl = baseUrl.replace(/\/$/, "");
    this.timeoutMs = timeoutMs;
    this.sessionId = null;
  }

  async request(method, path, body) {
    const response = await fetch(this.baseUrl + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(this.timeoutMs),
    });
    const text = await response.text();
    let json;
    try {
      json = text ? JSON.parse(text) : {};
    } catch {
      throw new WebDriverError("invalid response", `${response.status} ${text.slice(0, 200)}`);
    }
    const value = json.value;
    if (!response.ok || (value && typeof value === "object" && "error" in value)) {
      throw new WebDriverError(value?.error ?? String(response.status), value?.message ?? text.slice(0, 200));
    }
    return value;
  }

  session(method, path, body) {
    if (!this.sessionId) throw new WebDriverError("no session", "no session is open");
    return this.request(method, `/session/${this.sessionId}${path}`, body);
  }

  async status() {
    return this.request("GET", "/status");
  }

  async newSession(capabilities) {
    const value = await this.request("POST", "/session", { capabilities });
    this.sessionId = value.sessionId;
    return value;
  }

  async deleteSession() {
    if (!this.sessionId) return;
    try {
      await this.session("DELETE", "");
    } finally {
      this.sessionId = null;
    }
  }

  executeScript(script, args = []) {
    return this.session("POST", "/execute/sync", { script, args });
  }

  executeAsyncScript(script, args = []) {
    return this.session("POST", "/execute/async", { script, args });
  }

  async findElement(using, value) {
    const found = await this.session("POST", "/element", { using, value });
    return found[ELEMENT_KEY];
  }

  async findElements(using, value) {
    const found = await this.session("POST", "/elements", { using, value });
    return found.map((f) => f[ELEMENT_KEY]);
  }

  click(elementId) {
    return this.session("POST", `/element/${elementId}/click`, {});
  }

  sendKeys(elementId, text) {
    return this.session("POST", `/element/${elementId}/value`, { text });
  }

  elementText(elementId) {
    return this.session("GET", `/element/${elementId}/text`);
  }

  title() {
    return this.session("GET", "/title");
  }

  url() {
    return this.session("GET", "/url");
  }

  windowRect() {
    return this.session("GET", "/window/rect");
  }

  async screenshot() {
    return Buffer.from(await this.session("GET", "/screenshot"), "base64");
  }
}
