import { memo } from "react";
import ReactMarkdown from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import remarkGfm from "remark-gfm";
import { rawHtmlAsText, type MarkdownProps } from "./markdown";

// GitHub-flavoured Markdown; raw HTML is shown as text; a click on a link
// never navigates the page: its target goes to `onLink`. A chunk of its own,
// loaded after the first screen (see Markdown.tsx).
export const MarkdownRender = memo(function MarkdownRender({ text, onLink }: MarkdownProps) {
  return (
    <div className="markdown">
      <ReactMarkdown
        remarkPlugins={[remarkGfm, rawHtmlAsText]}
        rehypePlugins={[[rehypeHighlight, { detect: false }]]}
        components={{
          a: ({ href, children }) => (
            <a
              href={href || undefined}
              onClick={(e) => {
                e.preventDefault();
                if (href) onLink?.(href);
              }}
            >
              {children}
            </a>
          ),
          table: ({ children }) => (
            <div className="md-table">
              <table>{children}</table>
            </div>
          ),
        }}
      >
        {text}
      </ReactMarkdown>
    </div>
  );
});
