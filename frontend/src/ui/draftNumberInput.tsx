import { useEffect, useState, type InputHTMLAttributes } from "react";

interface DraftNumberInputProps
  extends Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "value" | "onChange"> {
  value: number;
  // The number a typed text stands for, or null while it is empty, half-typed or out of range.
  parse(text: string): number | null;
  onChange(value: number): void;
}

// A number field that keeps what is typed: only a text that parses to a new value reaches
// `onChange`, and a value changed from outside replaces the text unless the text already says it.
export function DraftNumberInput({ value, parse, onChange, ...props }: DraftNumberInputProps) {
  const [draft, setDraft] = useState(String(value));
  useEffect(() => {
    setDraft((was) => (parse(was) === value ? was : String(value)));
  }, [value, parse]);
  return (
    <input
      {...props}
      type="number"
      value={draft}
      onChange={(e) => {
        setDraft(e.target.value);
        const parsed = parse(e.target.value);
        if (parsed !== null && parsed !== value) onChange(parsed);
      }}
    />
  );
}
