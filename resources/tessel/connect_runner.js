// The connect runner: evaluated after every finished load of the platform's
// app host. It does nothing without a goal in the page's session storage.
(function () {
  "use strict";
  var HOST = "tessel.vantorel.com";
  var KEY = "pellora-connect";
  var SWITCHER = "/vantorel_plus/organization_switcher";
  var NEW_PAGE = "/vantorel_plus/unified_tools";
  var AGENT_APPS = "/vantorel_plus/unified_tools?tab=agent_apps";
  var OLD_PAGE = "/vantorel_plus/connections";
  if (location.protocol !== "https:" || location.host !== HOST) return;
  var goal;
  try {
    goal = JSON.parse(sessionStorage.getItem(KEY));
  } catch (e) {
    return;
  }
  if (!goal || typeof goal !== "object") return;

  function save() { sessionStorage.setItem(KEY, JSON.stringify(goal)); }
  function drop() { sessionStorage.removeItem(KEY); }
  function report(problem) {
    drop();
    location.assign("/__pellora/connect/" + problem + "?at=" + encodeURIComponent(location.pathname));
  }
  function go(href, want) {
    goal.want = want === undefined ? null : want;
    save();
    location.assign(href);
  }
  function turnOld(offered) {
    goal.old = true;
    if (offered) goal.offered = true;
    go(OLD_PAGE, OLD_PAGE);
  }
  function neither() { report(goal.offered ? "not_offered" : "moved"); }
  function norm(s) { return String(s || "").toLowerCase().replace(/[^a-z0-9]/g, ""); }
  function wait(find, limit) {
    limit = limit || 8000;
    var began = Date.now();
    return new Promise(function (resolve) {
      (function step() {
        var found = find();
        if (found || Date.now() - began > limit) return resolve(found);
        setTimeout(step, 150);
      })();
    });
  }
  function all(root, selector) { return Array.prototype.slice.call((root || document).querySelectorAll(selector)); }
  function words(attr, value) { return "[" + attr + "~='" + value + "']"; }

  // The platform sent the window elsewhere than asked.
  if (goal.want && location.pathname !== goal.want) {
    if (goal.want === NEW_PAGE && !goal.old) turnOld(false);
    else neither();
    return;
  }
  goal.want = null;
  goal.hops = (goal.hops || 0) + 1;
  if (goal.hops > 8) return report("moved");
  save();

  if (goal.org && !goal.switched) {
    if (location.pathname !== SWITCHER) return go(SWITCHER, SWITCHER);
    goal.switched = true;
    save();
    var wanted = "Switch organization: " + goal.org;
    var link = all(document, "a[href*='organization_switcher/update']").filter(function (a) {
      return a.getAttribute("aria-label") === wanted;
    })[0];
    if (link) return go(link.getAttribute("href"), null);
    return go(AGENT_APPS, NEW_PAGE);
  }
  if (goal.old) {
    if (location.pathname !== OLD_PAGE) return go(OLD_PAGE, OLD_PAGE);
  } else if (location.pathname !== NEW_PAGE) {
    return go(AGENT_APPS, NEW_PAGE);
  }

  function highlight(el) {
    el.scrollIntoView({ block: "center" });
    el.style.outline = "2px solid #ff5a50";
    el.style.outlineOffset = "2px";
    if (!el.hasAttribute("tabindex")) el.setAttribute("tabindex", "0");
    el.focus();
  }

  async function oldLayout() {
    drop();
    var opener = await wait(function () {
      return all(document, "a").filter(function (a) {
        var href = a.getAttribute("href") || "";
        return href.endsWith("/vantorel_plus/connections/new") || (a.textContent || "").indexOf("Create connection") >= 0;
      })[0];
    });
    if (!opener) return neither();
    opener.click();
    if (!goal.slug) return;
    var form = await wait(function () { return document.querySelector("#new-clipper-connection"); });
    if (!form) return neither();
    var inputs = all(form, "input[name='application']");
    var hits = inputs.filter(function (i) { return i.value === goal.slug; });
    if (!hits.length) hits = inputs.filter(function (i) { return norm(i.value) === norm(goal.slug); });
    if (!hits.length) return report("not_offered");
    if (hits.length > 1) {
      hits[0].scrollIntoView({ block: "center" });
      hits[0].focus();
      return;
    }
    hits[0].checked = true;
    hits[0].dispatchEvent(new Event("change", { bubbles: true }));
    if (form.requestSubmit) form.requestSubmit(); else form.submit();
    var name = await wait(function () {
      return document.querySelector("#connections_side_panel input[name='connection[display_name]']");
    });
    if (!name) return;
    if (name.form) name.form.target = "_self";
    if (!name.value && goal.name) {
      name.value = goal.name;
      name.dispatchEvent(new Event("input", { bubbles: true }));
    }
    name.focus();
    if (name.form && name.value) {
      if (name.form.requestSubmit) name.form.requestSubmit(); else name.form.submit();
    }
  }

  async function newLayout() {
    var opener = await wait(function () {
      return document.querySelector("[data-action*='composio-toolkit-picker#startObserver']") ||
        all(document, "button").filter(function (b) { return /browse agent apps/i.test(b.textContent || ""); })[0];
    });
    if (!opener) return turnOld(!!document.querySelector(words("data-controller", "connections-filter")));
    if (!goal.slug) {
      drop();
      opener.click();
      return;
    }
    opener.click();
    var picker = await wait(function () { return document.querySelector(words("data-controller", "composio-toolkit-picker")); });
    if (!picker) return turnOld(false);
    var search = picker.querySelector("[data-composio-toolkit-picker-target='searchInput']") ||
      picker.querySelector("input[type='search'], input[type='text']");
    var queries = [];
    function add(q) { q = (q || "").trim(); if (q && queries.indexOf(q) < 0) queries.push(q); }
    add(goal.name);
    add(goal.slug.replace(/_/g, " "));
    add(goal.name ? goal.name.split(/\s+/).slice(1).join(" ") : "");
    var cards = null;
    for (var i = 0; i < queries.length && !cards; i++) {
      if (search) {
        search.value = queries[i];
        search.dispatchEvent(new Event("input", { bubbles: true }));
      }
      cards = await wait(function () {
        var found = all(picker, words("data-controller", "composio-connect"));
        return found.length ? found : null;
      }, 5000);
    }
    if (!cards) return turnOld(true);
    function names(card) {
      var img = all(card, "img").filter(function (im) { return im.getAttribute("alt"); })[0];
      return [norm(card.getAttribute("data-composio-connect-integration-type-value")), norm(img && img.getAttribute("alt"))];
    }
    function hitsFor(list) {
      list = list.filter(Boolean);
      return cards.filter(function (c) {
        return names(c).some(function (n) { return n && list.indexOf(n) >= 0; });
      });
    }
    var hits = hitsFor([norm(goal.slug), norm(goal.name)]);
    var exact = hits.length > 0;
    if (!exact) {
      var loose = [];
      [goal.slug.split("_"), goal.name ? goal.name.split(/\s+/) : []].forEach(function (w) {
        if (w.length > 1) loose.push(norm(w.slice(1).join("")));
      });
      hits = hitsFor(loose);
    }
    if (!hits.length) return turnOld(true);
    drop();
    var control = hits[0].querySelector("[data-action*='connectIntegration']") || hits[0];
    highlight(control);
    var isButton = control.tagName === "BUTTON" && /connect/i.test(control.textContent || "");
    if (isButton && exact && hits.length === 1) {
      // The click is not the user's, so the browser blocks the window it opens:
      // load that address in this window instead, for a little while.
      var open = window.open;
      window.open = function (url) {
        var w = open.apply(window, arguments);
        if (!w && typeof url === "string" && /^https:/i.test(new URL(url, location.href).href)) {
          location.assign(new URL(url, location.href).href);
        }
        return w;
      };
      setTimeout(function () { window.open = open; }, 5000);
      control.click();
    }
  }

  if (goal.old) oldLayout(); else newLayout();
})();
