// The page's view of the cloud sync: the last status and key status received, and which action
// runs. Not persisted; every failure's text lands in `error` until the next action starts.
import { create } from "zustand";

import {
  cloud_sync_api_key_status,
  cloud_sync_now,
  cloud_sync_status,
  delete_cloud_sync_api_key,
  set_cloud_sync_api_key,
  type ApiKeyStatus,
  type SyncStatus,
} from "../lib/commands";
import { error_text } from "../lib/errors";

interface CloudSyncState {
  status: SyncStatus | null;
  keyStatus: ApiKeyStatus | null;
  loading: boolean;
  savingKey: boolean;
  syncing: boolean;
  error: string | null;
  refresh(): Promise<void>;
  saveApiKey(key: string): Promise<void>;
  removeApiKey(): Promise<void>;
  syncNow(): Promise<void>;
}

export const INITIAL_CLOUD_SYNC_FIELDS = {
  status: null,
  keyStatus: null,
  loading: false,
  savingKey: false,
  syncing: false,
  error: null,
} as const;

export const useCloudSyncStore = create<CloudSyncState>((set, get) => {
  // A key save or removal: its answer, then a refresh of both statuses.
  const changeKey = async (action: () => Promise<ApiKeyStatus>) => {
    set({ savingKey: true, error: null });
    try {
      set({ keyStatus: await action() });
      await get().refresh();
    } catch (failure) {
      set({ error: error_text(failure) });
    } finally {
      set({ savingKey: false });
    }
  };

  return {
    ...INITIAL_CLOUD_SYNC_FIELDS,

    refresh: async () => {
      set({ loading: true, error: null });
      try {
        const [status, keyStatus] = await Promise.all([cloud_sync_status(), cloud_sync_api_key_status()]);
        set({ status, keyStatus });
      } catch (failure) {
        set({ error: error_text(failure) });
      } finally {
        set({ loading: false });
      }
    },

    saveApiKey: (key) => changeKey(() => set_cloud_sync_api_key(key)),
    removeApiKey: () => changeKey(() => delete_cloud_sync_api_key()),

    syncNow: async () => {
      set({ syncing: true, error: null });
      try {
        set({ status: await cloud_sync_now() });
        set({ keyStatus: await cloud_sync_api_key_status() });
      } catch (failure) {
        set({ error: error_text(failure) });
      } finally {
        set({ syncing: false });
      }
    },
  };
});
