// The apps whose logo ships with the UI as /app-logos/<slug>.svg. A logo is asked
// for only when the app's slug is listed here: any other path would be answered
// with the entry page.
export const APP_LOGO_SLUGS = [
  "airtable", "apaleo", "asana", "attio", "basecamp", "bitbucket", "boldsign", "box", "calendly",
  "canva", "clickup", "confluence", "contentful", "dart", "daytona", "dialpad", "discord",
  "discordbot", "dropbox", "dub", "dynamics365", "eventbrite", "exist", "facebook", "fathom",
  "figma", "freshbooks", "github", "gitlab", "gmail", "gong", "google_analytics",
  "google_calendar", "google_classroom", "google_docs", "google_drive", "google_maps",
  "google_search_console", "google_sheets", "google_slides", "googleads", "googlebigquery",
  "googlemeet", "googlephotos", "googlesuper", "googletasks", "gorgias", "greenhouse", "gumroad",
  "harvest", "hubspot", "instagram", "intercom", "jira", "kit", "linear", "linkedin", "linkhut",
  "mailchimp", "microsoft_excel", "microsoft_onedrive", "microsoft_outlook",
  "microsoft_sharepoint", "microsoft_teams", "miro", "moneybird", "mural", "notebook_lm", "notion",
  "omnisend", "pagerduty", "pinterest", "pinterest_ads", "prisma", "productboard", "pushbullet",
  "quickbooks", "reddit", "reddit_ads", "roam", "salesforce", "sentry", "servicem8", "shippo",
  "slack", "slackbot", "splitwise", "square", "stack_exchange", "stripe", "supabase",
  "ticketmaster", "ticktick", "tiktok_ads", "timely", "todoist", "trello", "twitch", "typeform",
  "wakatime", "whatsapp", "wrike", "yandex", "ynab", "youtube", "zendesk", "zeplin", "zoho",
  "zoho_bigin", "zoho_books", "zoho_desk", "zoho_mail", "zoom",
] as const;

export type AppLogoSlug = (typeof APP_LOGO_SLUGS)[number];

const LISTED: ReadonlySet<string> = new Set(APP_LOGO_SLUGS);

export function hasAppLogo(slug: string): slug is AppLogoSlug {
  return LISTED.has(slug);
}

// The logo's URL, or null when the app has none shipped.
export function appLogoUrl(slug: string): string | null {
  return hasAppLogo(slug) ? `/app-logos/${slug}.svg` : null;
}
