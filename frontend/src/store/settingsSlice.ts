// The settings and the provider accounts among them; removing an account unbinds its agents.
import { merge_patch, omit } from "./records";
import type { SettingsActions, WorkspaceSlice } from "./workspaceActions";

export const create_settings_slice: WorkspaceSlice<SettingsActions> = (set, get) => ({
  updateSettings: (patch) => set({ settings: { ...get().settings, ...patch } }),

  addProviderAccount: (account) => {
    const settings = get().settings;
    set({ settings: { ...settings, providerAccounts: [...settings.providerAccounts, account] } });
  },

  updateProviderAccount: (accountId, patch) => {
    const settings = get().settings;
    set({
      settings: {
        ...settings,
        providerAccounts: settings.providerAccounts.map((a) => (a.id === accountId ? merge_patch(a, patch) : a)),
      },
    });
  },

  removeProviderAccount: (accountId) => {
    const state = get();
    set({
      settings: {
        ...state.settings,
        providerAccounts: state.settings.providerAccounts.filter((a) => a.id !== accountId),
      },
      agents: state.agents.map((a) => (a.accountId === accountId ? omit(a, "accountId") : a)),
    });
  },
});
