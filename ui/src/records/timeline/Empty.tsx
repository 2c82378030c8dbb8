/** The two lines a view shows when it has nothing to list. */
export function Empty({ title, hint }: { title: string; hint: string }) {
  return (
    <div className="tl-empty">
      <div>{title}</div>
      <div className="muted">{hint}</div>
    </div>
  );
}
