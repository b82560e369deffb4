// The warning of an automatic graphify set-up whose tool did not run. The open-project screen is
// gone by the time it matters, so the frame shows it until it is dismissed.
import { create } from "zustand";

interface GraphifyWarningState {
  text: string | null;
  show(text: string): void;
  dismiss(): void;
}

export const useGraphifyWarning = create<GraphifyWarningState>((set) => ({
  text: null,
  show: (text) => set({ text }),
  dismiss: () => set({ text: null }),
}));
