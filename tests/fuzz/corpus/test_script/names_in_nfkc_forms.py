from appium import webdriver
import time

desired_caps = {}
# test case 1
driver = webdriver.Ｒemote('http://127.0.0.1:4723/wd/hub', desired_caps)
el１ = ｄｒｉｖｅｒ.find_element_by_id('com.example.notes:id/add')
el1.ｃｌｉｃｋ()
ｔｉｍｅ.sleep(1)
ﬁnd = 'ｄriver.back()'  # ｄｒｉｖｅｒ.back()
ｄｒｉｖｅｒ.back()
driver.quit()
# test case 2
ｄｒｉｖｅｒ = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)
el2 = driver.find_element_by_accessibility_id('Add note')
el２.click()
driver.quit()
