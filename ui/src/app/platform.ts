export type Platform = "phone" | "desktop" | "browser";

interface PhoneBridge {
  isNativePlatform?: () => boolean;
}

export function platformOf(win: { Capacitor?: PhoneBridge; __heye?: unknown }): Platform {
  try {
    if (win.Capacitor?.isNativePlatform?.()) return "phone";
  } catch {
    // A broken phone bridge is no phone bridge.
  }
  if (win.__heye) return "desktop";
  return "browser";
}

export function currentPlatform(): Platform {
  return platformOf(window as unknown as { Capacitor?: PhoneBridge; __heye?: unknown });
}
