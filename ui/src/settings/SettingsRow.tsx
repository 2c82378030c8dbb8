import type { ReactNode } from "react";
import { ChevronRight, type LucideIcon } from "lucide-react";

export interface SettingsRowProps {
  icon: LucideIcon;
  title: ReactNode;
  description?: ReactNode;
  right?: ReactNode;
  onClick?: () => void;
}

export function SettingsRow({ icon: Icon, title, description, right, onClick }: SettingsRowProps) {
  const body = (
    <>
      <Icon size={15} className="row-icon" />
      <span className="row-text">
        <span className="row-title" style={{ display: "block" }}>{title}</span>
        {description && <span className="row-desc" style={{ display: "block" }}>{description}</span>}
      </span>
      {right}
      {onClick && <ChevronRight size={15} className="row-chevron" />}
    </>
  );
  return onClick ? (
    <button type="button" className="row" onClick={onClick}>
      {body}
    </button>
  ) : (
    <div className="row">{body}</div>
  );
}
