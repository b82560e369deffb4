// How a graphify set-up's answer reads: the back-end answers success also when the instructions
// were written but the tool itself could not run, and that case must not look like success.
const GRAPHIFY_NOT_RUN_PREFIX = "Graphify instructions were installed, but the graph command could not run: ";

interface GraphifyResult {
  tone: "success" | "warning";
  text: string;
}

export function graphify_result(answer: string, emptyText: string): GraphifyResult {
  if (answer.startsWith(GRAPHIFY_NOT_RUN_PREFIX)) return { tone: "warning", text: answer };
  return { tone: "success", text: answer || emptyText };
}
