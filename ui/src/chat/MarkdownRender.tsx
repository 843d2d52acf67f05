import { memo, useMemo } from "react";
import ReactMarkdown from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import remarkGfm from "remark-gfm";
import { rawHtmlAsText, type MarkdownProps } from "./markdown";

// GitHub-flavoured Markdown; raw HTML is shown as text; a click on a link
// never navigates the page: its target goes to `onLink`. A chunk of its own,
// loaded after the first screen (see Markdown.tsx).
const PLUGINS = [remarkGfm, rawHtmlAsText];
// One highlighter for every text: the plugin builds its grammars each time
// it is set up, and the Markdown component sets its plugins up on every
// drawing (2-6 ms each, for every frame of a streaming reply).
const highlight = rehypeHighlight({ detect: false });
const REHYPE = [() => highlight];

interface Root {
  children: { position?: { start: { offset?: number } } }[];
}

// A step that tells where each top-level block of the text begins.
const toldBlocks = (tell: (starts: number[]) => void) => () => (tree: Root) =>
  tell(tree.children.map((c) => c.position?.start.offset ?? 0));

export const MarkdownRender = memo(function MarkdownRender({ text, onLink, run, onBlocks }: MarkdownProps) {
  const plugins = useMemo(() => (onBlocks ? [...PLUGINS, toldBlocks(onBlocks)] : PLUGINS), [onBlocks]);
  const body = (
      <ReactMarkdown
        remarkPlugins={plugins}
        rehypePlugins={REHYPE}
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
  );
  return run ? body : <div className="markdown">{body}</div>;
});
