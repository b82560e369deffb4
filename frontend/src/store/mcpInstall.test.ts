import { describe, expect, it } from "vitest";

import { mcp_failure_lines } from "./mcpInstall";

const headline = "npm install failed for the project-local MCP server.";

// What npm printed when node-gyp could not fetch Node's headers (shortened).
const headersReport = [
  headline,
  "",
  "stdout:",
  "",
  "",
  "stderr:",
  "npm error code 1",
  "npm error path /cache/.work-abc/node_modules/better-sqlite3",
  "npm error command failed",
  "npm error command sh -c prebuild-install || node-gyp rebuild --release",
  "npm error prebuild-install warn install getaddrinfo EAI_AGAIN github.com",
  "npm error gyp info it worked if it ends with ok",
  "npm error gyp info using node-gyp@11.0.0",
  "npm error gyp http GET https://nodejs.org/download/release/v20.20.2/node-v20.20.2-headers.tar.gz",
  "npm error gyp http 404 https://nodejs.org/download/release/v20.20.2/node-v20.20.2-headers.tar.gz",
  "npm error gyp ERR! configure error",
  "npm error gyp ERR! stack Error: 404 response downloading https://nodejs.org/node-v20.20.2-headers.tar.gz",
  "npm error gyp ERR! stack     at go (/usr/lib/node_modules/npm/node_modules/node-gyp/lib/install.js:1:1)",
  "npm error gyp ERR! System Linux 6.1.0",
  "npm error gyp ERR! command \"/usr/bin/node\" \"node-gyp\" \"rebuild\"",
  "npm error gyp ERR! cwd /cache/.work-abc/node_modules/better-sqlite3",
  "npm error gyp ERR! not ok",
  "npm error A complete log of this run can be found in: /root/.npm/_logs/x.log",
  "",
].join("\n");

describe("mcp_failure_lines", () => {
  it.each([
    {
      name: "keeps npm's reasons and leaves its boilerplate out",
      report: headersReport,
      count: 6,
      shown: [
        headline,
        "npm error prebuild-install warn install getaddrinfo EAI_AGAIN github.com",
        "npm error gyp http 404 https://nodejs.org/download/release/v20.20.2/node-v20.20.2-headers.tar.gz",
        "npm error gyp ERR! configure error",
        "npm error gyp ERR! stack Error: 404 response downloading https://nodejs.org/node-v20.20.2-headers.tar.gz",
      ],
    },
    {
      name: "a start failure is one line",
      report: "Failed to run npm install for the project-local MCP server: No such file or directory\n",
      count: 6,
      shown: ["Failed to run npm install for the project-local MCP server: No such file or directory"],
    },
    {
      name: "without a telling line the first other lines stand",
      report: `${headline}\n\nstdout:\nadded 3 packages\n\nstderr:\nsomething odd\n`,
      count: 6,
      shown: [headline, "added 3 packages", "something odd"],
    },
    { name: "an empty report shows nothing", report: "", count: 6, shown: [] },
    {
      name: "at most `count` lines",
      report: `${headline}\nnpm error one\nnpm error two\nnpm error three\n`,
      count: 2,
      shown: [headline, "npm error one"],
    },
  ])("$name", ({ report, count, shown }) => {
    expect(mcp_failure_lines(report, count)).toBe(shown.join("\n"));
  });
});
