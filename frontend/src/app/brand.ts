export const BRAND_SYMBOL_SRC = "/brand/wendlow-symbol.png";
export const BRAND_LOGO_DARK_SRC = "/brand/wendlow-logo-dark.png";
