import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QuickCapture } from "./app/QuickCapture";
import { Shell } from "./app/Shell";
import "./app/styles.css";

// "#capture" is the quick capture window of `heye --capture`; everything else is the whole application.
createRoot(document.getElementById("root")!).render(
  <StrictMode>{window.location.hash === "#capture" ? <QuickCapture /> : <Shell />}</StrictMode>,
);
