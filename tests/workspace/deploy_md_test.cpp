/*
 * Checks the deployment guide that zips::deploy_md composes from a folder, the list of exported
 * files and a LeftOut tally. The list settles what kind of project it is, while the disk supplies
 * the contents of files such as the compose file. Most tests compare the whole text, so section
 * order, blank lines and wording are all fixed here, and a reworded sentence in the generator has
 * to be changed in these strings too.
 */
#include "workspace/deploy_md.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;
using zips::LeftOut;

namespace {

// Holds the project name "shop", so a test that compares against it must pass that same name to
// deploy_md.
const std::string TITLE =
    "# Deploying shop\n\nWritten by Pellora when it exported this folder, from the files in it. Edit it to suit: an "
    "export keeps a DEPLOY.md the folder already has.\n\n## Run it\n\n";
// Starts with a newline because it follows the variables section directly; the blank line between
// sections comes from here.
const std::string NO_AGENTS = "\n## Vantors on Vantorel Tessel\n\nNo Vantorel project found in this folder.\n";

}  // namespace

TEST(DeployMd, AComposeProject) {
  TempDir t;
  // Each odd line tests one parsing rule. The default in ${NGINX_TAG:-1.27} is cut off the name,
  // the quotes around "db" are dropped, $PLAIN is neither a service nor a variable, and data sits
  // under the top-level volumes, so it is not taken for a service.
  write_file(t / "compose.yaml",
             "# the app\nservices:\n  web:\n    image: nginx:${NGINX_TAG:-1.27}\n    environment:\n      KEY: ${API_KEY}\n"
             "  \"db\":\n    image: postgres\n    volumes: [\"${DATA_DIR}:/var\"]\n  $PLAIN: x\nvolumes:\n  data:\n"
             "x: ${NGINX_TAG}\n");
  // Only two names come out of this: API_KEY, with its export prefix removed, and DEBUG, with the
  // spaces around the equals sign trimmed. 1BAD starts with a digit and noequals has no equals
  // sign, so both are passed over.
  write_file(t / "api/.env.example", "# comment\nexport API_KEY=\nDEBUG = 1\n1BAD=x\nnoequals\n");
  // sub/compose.yml is listed but never written; the guide is built on the compose file at the
  // top.
  std::vector<std::string> files = {"api/.env.example", "compose.yaml", "sub/compose.yml"};
  LeftOut left;
  left.secrets = {".env", "api/.env"};
  // Only the last part of each path is shown, once and in sorted order: three folders here become
  // `.venv`, `node_modules` in the text.
  left.folders = {"web/node_modules", "api/node_modules", "api/.venv"};
  left.gitignored = 3;
  left.links = 2;
  // Variables come out sorted by name, each with the files that mention it: API_KEY is in both
  // files and names both. The commands carry -f because the file is called compose.yaml; the next
  // test shows them without it.
  EXPECT_EQ(zips::deploy_md(t.path(), "shop", files, left),
            TITLE +
                "On a machine with Docker (a VM, or your Mac):\n\n1. Unzip this folder there.\n"
                "2. Create `.env` from `api/.env.example` and fill in the values below. The export never includes "
                "`.env`.\n"
                "3. `docker compose -f compose.yaml up -d --build`\n"
                "4. `docker compose -f compose.yaml ps` shows what runs, `docker compose -f compose.yaml logs -f` what "
                "it says.\n"
                "\nServices in `compose.yaml`: `web`, `db`.\n"
                "\n## Environment variables\n\n"
                "- `API_KEY` (`api/.env.example`, `compose.yaml`)\n"
                "- `DATA_DIR` (`compose.yaml`)\n"
                "- `DEBUG` (`api/.env.example`)\n"
                "- `NGINX_TAG` (`compose.yaml`)\n" +
                NO_AGENTS +
                "\n## Left out of this zip\n\n"
                "- 2 secret file(s) (`.env`, keys, certificates): fill them in again where it runs.\n"
                "- Dependency, cache and build folders (`.venv`, `node_modules`): rebuilt by the install or the "
                "build.\n"
                "- 3 path(s) the `.gitignore` files exclude.\n"
                "- 2 link(s).\n"
                "- Git's history (`.git`).\n");
}

TEST(DeployMd, ANodeProjectWithDockerComposeYml) {
  TempDir t;
  write_file(t / "Docker-Compose.YML", "services:\n  app:\n    build: .\n");
  // The name is matched without regard to case and counts as the default one, so no -f is added.
  // The compose file also wins over package.json when both are listed.
  auto text = zips::deploy_md(t.path(), "shop", {"Docker-Compose.YML", "package.json"}, {});
  EXPECT_NE(text.find("3. `docker compose up -d --build`\n4. `docker compose ps` shows what runs, `docker compose logs -f` what it says.\n"),
            std::string::npos)
      << text;
  // With no .env.example in the list, step 2 has no file to copy from and its wording changes.
  EXPECT_NE(text.find("2. Create `.env` with the values below. The export never includes `.env`.\n"), std::string::npos);
  // The compose file is still on disk but is not in this list, so the guide says there is none:
  // the list decides. A path under .git/ in the list also changes the last section, which now
  // names only the hooks and config as left out.
  auto node = zips::deploy_md(t.path(), "shop", {"package.json", "src/index.js", ".git/HEAD"}, {});
  EXPECT_EQ(node, TITLE +
                      "This folder has no `docker-compose.yml`. It is a Node project: `npm install`, then the scripts "
                      "in `package.json` (`npm run build`, `npm start`).\n"
                      "\n## Environment variables\n\nNone found in the compose file or an `.env.example`.\n" +
                      NO_AGENTS +
                      "\n## Left out of this zip\n\n"
                      "- Git's hooks and its `config`: add the remote again (`git remote add origin …`).\n");
}

TEST(DeployMd, APythonProjectWithVantors) {
  TempDir t;
  write_file(t / "pyproject.toml", "[project]\nname = \"app\"\n");
  // Of the four agent folders only a and b count. Here the dependency stands on its own line
  // within an array; b has the tool table in another letter case; c names it only in a comment; d
  // holds bytes that are not UTF-8, which must be passed over without failing the whole guide.
  write_file(t / "agents/a/pyproject.toml", "[project]\ndependencies = [\n    \"vantorel-sdk>=1\",\n]\n");
  write_file(t / "agents/b/pyproject.toml", "[Tool.Vantorel]\nentry = \"x\"\n");
  write_file(t / "agents/c/pyproject.toml", "[project]\n# vantorel is not a dependency here\n");
  write_file(t / "agents/d/pyproject.toml", std::string("\xff\xfe[tool.vantorel]"));
  auto text = zips::deploy_md(t.path(), "shop",
                              {"agents/a/pyproject.toml", "agents/b/pyproject.toml", "agents/c/pyproject.toml",
                               "agents/d/pyproject.toml", "pyproject.toml"},
                              {});
  EXPECT_EQ(text, TITLE +
                      "This folder has no `docker-compose.yml`. It is a Python project: `uv sync`, then its entry "
                      "point (see `pyproject.toml`).\n"
                      "\n## Environment variables\n\nNone found in the compose file or an `.env.example`.\n"
                      "\n## Vantors on Vantorel Tessel\n\n"
                      "The vantors run on Vantorel Tessel, in your organization, never in this compose. Deploy each "
                      "one from its folder with the `vantorel` CLI (`vantorel deploy create` the first time, `vantorel "
                      "deploy push` after), set its own variables (model keys, sources) on its deployment's page, and "
                      "give the app the deployment's URL and token in `.env`.\n\n"
                      "- `agents/a`\n- `agents/b`\n"
                      "\n## Left out of this zip\n\n- Git's history (`.git`).\n");
}

// With nothing to report the sections still appear, each with its fallback sentence, and no
// install command is suggested.
TEST(DeployMd, AnEmptyFolder) {
  TempDir t;
  EXPECT_EQ(zips::deploy_md(t.path(), "shop", {}, {}),
            TITLE + "This folder has no `docker-compose.yml`.\n" +
                "\n## Environment variables\n\nNone found in the compose file or an `.env.example`.\n" + NO_AGENTS +
                "\n## Left out of this zip\n\n- Git's history (`.git`).\n");
}
