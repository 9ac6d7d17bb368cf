// Build-time settings, filled in by Vite's `define` (see vite.config.ts).
declare const __VORN_ASSET_BASE_URL__: string;
declare const __VORN_WEB_SERVICE_URL__: string;
declare const __VORN_HIDDEN_SERVER_ADDRESSES__: string[];

export const assetBaseUrl: string = __VORN_ASSET_BASE_URL__;
export const webServiceUrl: string = __VORN_WEB_SERVICE_URL__;
export const hiddenServerAddresses: readonly string[] = __VORN_HIDDEN_SERVER_ADDRESSES__;
