// Named colours of the utility layer. Names built on a channel token follow the custom property of
// the stylesheet; the fixed names are plain colours. Both take opacity modifiers as alpha.
const channel = (name) => `rgb(var(${name}) / <alpha-value>)`;
const fixed = (r, g, b) => `rgb(${r} ${g} ${b} / <alpha-value>)`;

/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        background: channel("--ovl-background"),
        panel: channel("--ovl-panel"),
        panel2: fixed(26, 26, 29),
        surface: channel("--ovl-surface"),
        "surface-hover": channel("--ovl-surface-hover"),
        border: channel("--ovl-border"),
        "border-hover": channel("--ovl-border-strong"),
        line: fixed(31, 31, 35),
        line2: fixed(42, 42, 48),
        primary: channel("--ovl-primary"),
        info: channel("--ovl-info"),
        success: channel("--ovl-success"),
        warning: channel("--ovl-warning"),
        danger: channel("--ovl-danger"),
        "text-primary": channel("--ovl-text-primary"),
        "text-secondary": channel("--ovl-text-secondary"),
        "text-muted": channel("--ovl-text-muted"),
        accent: fixed(59, 130, 246),
        electric: fixed(232, 236, 244),
      },
      fontFamily: {
        mono: ["JetBrains Mono", "Cascadia Code", "SFMono-Regular", "monospace"],
      },
    },
  },
  plugins: [],
};
