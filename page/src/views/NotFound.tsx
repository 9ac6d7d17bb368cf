import { A } from "@solidjs/router";
import { t } from "../i18n";

export default function NotFound() {
  return (
    <div class="not-found">
      <h1 class="not-found-heading">{t("notFound.heading")}</h1>
      <p class="not-found-text">{t("notFound.text")}</p>
      <A href="/" class="button-link" activeClass="" inactiveClass="" end>
        {t("notFound.home")}
      </A>
    </div>
  );
}
