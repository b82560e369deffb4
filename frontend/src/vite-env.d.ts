/// <reference types="vite/client" />

// From the build settings of quillmoor.conf.json (see vite.config.ts).
declare const __QM_CLOUD_SYNC_API_BASE__: string;
