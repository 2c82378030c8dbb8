export function Avatar({ size = "sm" }: { size?: "sm" | "md" }) {
  return (
    <span className={`avatar avatar-${size}`} title="禾页" aria-label="禾页">
      禾页
    </span>
  );
}
