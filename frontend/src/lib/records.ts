// The records the back-end sends over the bridge: the structs of src/core/records.hpp, in camelCase.

export interface Project {
  id: string;
  name: string;
  path: string;
  framework: string;
  packageManager: string;
  createdAt: string;
  updatedAt: string;
  lastOpenedAt: string;
}

export interface ProjectSummary {
  path: string;
  name: string;
  isGitRepo: boolean;
  framework: string;
  packageManager: string;
  languages: string[];
  scripts: Record<string, string>;
  testCommands: string[];
  buildCommands: string[];
  importantFiles: string[];
  importantDirectories: string[];
}

export interface GitStatus {
  branch: string;
  changedFiles: string[];
  statusText: string;
  diffStat: string;
  diff: string;
  // Why the diff or its summary was left out (git's words, or the limit's); empty when both were read.
  diffError: string;
}

// A skill as the back-end lists it; also the payload of a skill drag.
export interface Skill {
  name: string;
  description: string;
  path: string;
  relativePath: string;
  scope: string;
}
