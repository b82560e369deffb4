import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "./index.css";
// The terminal emulator's rules close the stylesheet.
import "@xterm/xterm/css/xterm.css";
import { AppRoot, preload_app_root } from "./app/AppRoot";

await preload_app_root();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
