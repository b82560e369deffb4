import { AlertTriangle } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";

import { error_text } from "../lib/errors";
import { UiButton, UiPanel } from "../ui";

interface State {
  error: unknown;
  hasError: boolean;
}

export class UiErrorBoundary extends Component<{ children?: ReactNode }, State> {
  state: State = { error: null, hasError: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, hasError: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Quillmoor render error", error, info.componentStack);
  }

  private readonly retry = () => this.setState({ error: null, hasError: false });

  render() {
    if (!this.state.hasError) return this.props.children;
    return (
      <div className="flex h-full min-h-screen w-full items-center justify-center bg-[#0a0a0b] p-6 text-zinc-100">
        <UiPanel className="w-full max-w-2xl p-5">
          <div className="mb-3 flex items-center gap-2 text-red-300">
            <AlertTriangle size={18} />
            <h2 className="m-0 text-base font-semibold">Quillmoor hit a UI error</h2>
          </div>
          <pre className="thin-scrollbar mb-4 max-h-72 overflow-auto whitespace-pre-wrap break-words rounded-md border border-line bg-black/40 p-3 text-xs text-zinc-300">
            {error_text(this.state.error)}
          </pre>
          <UiButton onClick={this.retry}>Try again</UiButton>
        </UiPanel>
      </div>
    );
  }
}
