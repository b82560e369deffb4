// Reports the time (epoch ms) at which the React root has replaced the boot placeholder and the
// frame after that has been painted, to the benchmark's listener at __QM_REPORT_URL__.
(() => {
  const report = () =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() =>
        fetch("__QM_REPORT_URL__?t=" + (performance.timeOrigin + performance.now()).toFixed(1), { mode: "no-cors" }),
      ),
    );
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      if (r.target.id === "root" && r.removedNodes.length > 0) {
        observer.disconnect();
        report();
        return;
      }
    }
  });
  observer.observe(document, { childList: true, subtree: true });
})();
