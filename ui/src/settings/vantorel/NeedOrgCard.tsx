// Shown in place of a screen that needs a linked platform account with an organization.
export function NeedOrgCard({ text, known, goToAccount }: { text: string; known: boolean; goToAccount: () => void }) {
  return (
    <div className="card">
      <p>{text}</p>
      {known ? (
        <div>
          <button type="button" onClick={goToAccount}>
            Go to Vantorel account
          </button>
        </div>
      ) : null}
    </div>
  );
}
