import { useState } from "react";
import { foldedStart } from "./fold";

// The text of a message the person sent; a long one folded to its start.
export function UserBubble({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  const start = foldedStart(text);
  if (start === null) return <div className="bubble">{text}</div>;
  return (
    <div className="bubble folded" data-open={open}>
      {open ? text : `${start}…`}
      <button type="button" className="link fold-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? "Show less" : "Show all"}
      </button>
    </div>
  );
}
