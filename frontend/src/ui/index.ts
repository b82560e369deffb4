export * from "./viewKit";
export * from "./settingsKit";
export * from "./draftNumberInput";
