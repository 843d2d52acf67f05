/*
 * Checks how switch links are found in a page and how three fetched results become one answer.
 * Each result is either a page or an error text, and pages_from judges a page by the path of its
 * URL and then by its content. It returns the answer, which may itself be an error, along with
 * notes whose last entry sums up which layouts were read. One readable layout is enough for an
 * answer.
 */
#include <gtest/gtest.h>

#include "tessel/connections.hpp"

namespace {

using tessel_connections::Fetched;
using tessel_connections::Page;

const std::string HOST = "https://tessel.vantorel.com";

TEST(TesselConnections, SwitchLinksAreFoundByTheirEscapedLabel) {
  std::string html = R"(<ul><li><a class="x" href="/vantorel_plus/organization_switcher/update?org=1&amp;to=2" aria-label="Switch organization: A &amp; &quot;B&quot; &#39;C&#39; &lt;D&gt;">A</a></li>
<li><a href="https://evil.example/vantorel_plus/organization_switcher/update" aria-label="Switch organization: Evil">E</a></li></ul>)";
  // The label is passed as plain text, so it matches only once the entities in aria-label are
  // decoded; the href comes back decoded too, with &amp; turned into &.
  EXPECT_EQ(tessel_connections::switch_link(html, "A & \"B\" 'C' <D>"),
            "/vantorel_plus/organization_switcher/update?org=1&to=2");
  // This label is in the page, but its href names another host, so the link counts as not found.
  EXPECT_EQ(tessel_connections::switch_link(html, "Evil"), std::nullopt);
  EXPECT_EQ(tessel_connections::switch_link(html, "Nobody"), std::nullopt);
}

TEST(TesselConnections, PagesAreTakenOnlyAtTheirPathWithTheirMarker) {
  Fetched apps = Page{HOST + "/vantorel_plus/unified_tools/content?tab=agent_apps", "<div data-controller=\"connections-filter\">"};
  Fetched old = Page{HOST + "/vantorel_plus/connections", "<div id=\"connections_side_panel\">"};
  Fetched status = Page{HOST + "/vantorel_plus/settings/integrations/batch_connection_status", R"({"z":{"connected":true},"a":1})"};
  auto both = tessel_connections::pages_from(apps, old, status);
  ASSERT_TRUE(both.answer);
  // Comparing the dumped text also pins key order: z stays before a, as in the status reply.
  EXPECT_EQ(both.answer->dump(), R"({"agentApps":"<div data-controller=\"connections-filter\">","connections":"<div id=\"connections_side_panel\">","connectionStatus":{"z":{"connected":true},"a":1}})");
  EXPECT_EQ(both.notes.back(),
            "layout: read the new Agent Apps layout (Tools & Integrations › Connections) and the old Connections layout (Create connection)");

  // Only the old layout; the statuses not an object.
  Fetched moved = Page{HOST + "/vantorel_plus/dashboard", "connections-filter"};
  // The body of moved holds the marker, yet its path is the dashboard, so it is refused.
  auto only_old = tessel_connections::pages_from(moved, old, Page{status->url, "[1]"});
  ASSERT_TRUE(only_old.answer);
  EXPECT_TRUE((*only_old.answer)["agentApps"].is_null());
  EXPECT_TRUE((*only_old.answer)["connectionStatus"].is_null());
  EXPECT_EQ(only_old.notes, (std::vector<std::string>{
                                "the new Agent Apps layout (Tools & Integrations › Connections): expected /vantorel_plus/unified_tools/content, Tessel answered /vantorel_plus/dashboard: not in this organization, or moved",
                                "statuses: /vantorel_plus/settings/integrations/batch_connection_status answered no JSON object: Tessel may have changed it",
                                "layout: read the old Connections layout (Create connection)"}));

  // Signed out, and changed pages.
  Fetched out = std::unexpected(std::string("tessel_signed_out"));
  auto signed_out = tessel_connections::pages_from(out, out, out);
  EXPECT_EQ(signed_out.answer.error(), "tessel_signed_out");
  EXPECT_EQ(signed_out.notes.back(), "layout: neither found (tessel_signed_out)");
  Fetched bare = Page{old->url, "<html>"};
  auto changed = tessel_connections::pages_from(Page{apps->url, "<html>"}, bare, status);
  // The statuses were read here, but they don't make an answer without a layout.
  EXPECT_EQ(changed.answer.error(), "tessel_connections_unavailable");
  EXPECT_EQ(changed.notes[1],
            "the old Connections layout (Create connection): /vantorel_plus/connections has no \"connections_side_panel\" markup: Tessel may have changed the page");
}

}  // namespace
