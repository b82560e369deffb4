export * from "./viewKit";
export * from "./settingsKit";
