// A remark step that turns raw HTML into plain text, so that markup in a
// reply is shown as written and never becomes elements of the page.
interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

function walk(node: MdNode): void {
  if (node.type === "html") node.type = "text";
  for (const child of node.children ?? []) walk(child);
}

export function rawHtmlAsText() {
  return (tree: MdNode) => walk(tree);
}
