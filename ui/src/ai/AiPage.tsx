export function AiPage() {
  return (
    <div className="page">
      <h1 className="page-title">AI</h1>
      <div className="card-soft placeholder">AI 助手即将到来</div>
    </div>
  );
}
