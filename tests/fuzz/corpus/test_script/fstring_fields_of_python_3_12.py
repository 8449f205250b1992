from appium import webdriver
import time

desired_caps = {}
# test case 1
driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)
print(f"{"#"}"); driver.back()
el1 = driver.find_element_by_id('com.example.notes:id/add')
print(f"{', '.join([  # the " stays
    el1.text,  # }"
    f'{el1.tag_name!r:>{10}}'])}")
el1.click()
time.sleep(1)
driver.quit()
