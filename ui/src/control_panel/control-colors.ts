// The colour styles of the pad's buttons and dials.
export type ColorStyle = 'PRIMARY' | 'DARK' | 'LIGHT' | 'DARKGRAY' | 'LIGHTGRAY';

export const COLOR_STYLES: Readonly<Record<ColorStyle, string>> = Object.freeze({
  PRIMARY: 'rgb(248, 92, 35)',
  DARK: 'rgb(27, 27, 27)',
  LIGHT: 'rgb(255, 255, 255)',
  DARKGRAY: 'rgb(102, 102, 102)',
  LIGHTGRAY: 'rgb(171, 171, 171)',
});
