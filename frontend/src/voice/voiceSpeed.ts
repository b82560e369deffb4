// The speaking speed of the voice settings: steps of 0.1 between 0.5 and 2.
const MIN_SPEED = 0.5;
const MAX_SPEED = 2;

const to_tenths = (value: number) => Math.round(value * 10) / 10;

export function slower(speed: number): number {
  return Math.max(MIN_SPEED, to_tenths(speed - 0.1));
}

export function faster(speed: number): number {
  return Math.min(MAX_SPEED, to_tenths(speed + 0.1));
}

export function speed_label(speed: number): string {
  return `${speed.toFixed(1)}×`;
}
