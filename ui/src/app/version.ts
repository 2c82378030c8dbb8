// The one version number the interface shows: the build's own (the project line of CMakeLists.txt), put in
// by vite.config.ts, so the window, the package and the about line never disagree.
declare const __HEYE_VERSION__: string;

export const APP_VERSION: string = __HEYE_VERSION__;
