import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";

function AppRoot() {
  return <div id="qm-app-root" />;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
