import { Avatar } from "./Avatar";
import { Button } from "./Button";

export function LoadingScreen({ text = "正在打开你的时间轴…" }: { text?: string }) {
  return (
    <div className="boot animate-fade-in">
      <Avatar size="md" />
      <div className="muted">{text}</div>
    </div>
  );
}

export function ErrorScreen({ message }: { message: string }) {
  return (
    <div className="boot" role="alert">
      <div className="boot-title">数据库没能打开</div>
      <div className="boot-detail">{message}</div>
      <Button variant="primary" onClick={() => window.location.reload()}>
        重新加载
      </Button>
    </div>
  );
}
