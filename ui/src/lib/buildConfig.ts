// Settings fixed when the interface is built (see vite.config.ts). Empty keys leave clients off.
interface BuildConfig {
    crashDsn: string;
    analyticsKey: string;
    analyticsHost: string;
    helpAddress: string;
}

declare const __VELMORA_BUILD__: BuildConfig;

export const buildConfig: BuildConfig = __VELMORA_BUILD__;
