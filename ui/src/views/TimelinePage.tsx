export function TimelinePage() {
  return (
    <div className="page">
      <h1 className="page-title">时光</h1>
      <div className="card-soft placeholder">时间轴即将到来</div>
    </div>
  );
}
